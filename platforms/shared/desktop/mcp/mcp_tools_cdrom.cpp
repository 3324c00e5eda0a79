// CD-ROM tools: the drive's status, its disc's tracks and sectors, the tray
// and the .m3u playlist. Everything here reads the drive and the disc image;
// only the tray actions change the machine, through the core's verbs.

#include <cstdio>
#include <cstring>
#include <string>

#include "audio/cd_audio_player.h"
#include "audio/sound_system.h"
#include "cdrom/cdrom_image.h"
#include "cdrom/cdrom_media.h"
#include "debug/debug_storage.h"
#include "devices/atapi_cdrom.h"
#include "front/emu.h"
#include "base/frame_audio.h"
#include "machine/korvane_core.h"
#include "bus/machine_scheduler.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_helpers.h"
#include "trace/storage_names.h"
#include "mcp/mcp_tool_record.h"
#include "media/media.h"
#include "front/media_jobs.h"

using nlohmann::json;

namespace {

// Replaces the whole result, so a partly filled answer never goes out next to an error. Returning
// the same reference lets a caller report and leave in one statement; CdromTrayInsert, which
// returns by value, gets a copy of it.
json& Fail(json& result, const std::string& text) {
    result = json::object({{"error", text}});
    return result;
}

// Formats a count of CD frames, 75 to the second and 4500 to the minute. It adds no offset itself:
// callers add 150 for an absolute disc position and pass lengths unchanged. LBA 0 is passed as 150
// and gives 00:02:00; a length of 4650 gives 01:02:00. Minutes wrap at 256, which keeps the text
// within the buffer.
std::string Msf(uint32_t position) {
    char text[16];
    snprintf(text, sizeof text, "%02u:%02u:%02u", (position / 4500) % 256, (position / 75) % 60, position % 75);
    return text;
}

// Null covers no core, no media view, no current image and an image that isn't ready, so callers
// need one test for "no usable disc". After a non-null answer, core and CdRomMediaView() are known
// to be non-null, which ReadCdromSector relies on. The image stays owned by the machine.
const CdRomImage* ReadyImage(const McpToolContext* context) {
    if (context->core == nullptr || context->core->CdRomMediaView() == nullptr) return nullptr;
    const CdRomImage* image = context->core->CdRomMediaView()->current;
    return image != nullptr && image->ready ? image : nullptr;
}

// Null means no core or no drive, and callers treat both as no drive fitted.
const AtapiCdRom* Drive(const McpToolContext* context) {
    return context->core != nullptr ? context->core->CdRomDriveView() : nullptr;
}

// A CD (or other media) is loaded in the machine's media loader.
bool MediaLoaded(const McpToolContext* context) {
    // This asks the media loader, not the drive's HasDisc() or the image's ready flag. The insert
    // and eject checks and the playlist's drive_empty all use this one answer.
    return context->core != nullptr && context->core->MediaView() != nullptr && context->core->MediaView()->loaded;
}

// The media job or the loading thread is at work.
bool MediaLoadBusy() { return emu_job_busy() || emu_media_loading == 1; }

// The CD position the debugger's windows show.
uint32_t HeadLba(const McpToolContext* context) {
    // 0 is also a real position, so the result means something only when a disc is there. Both
    // callers check ReadyImage() first.
    if (context->core == nullptr) return 0;
    return debug_cdrom_position_of(context->core->CdAudioView(), Drive(context), ReadyImage(context),
                                   emu_media_loading == 1);
}

// Maps the audio status byte the drive reports; a value outside 11h to 15h, 00h included, reads as
// invalid.
const char* AudioStatusName(uint8_t code) {
    switch (code) {
        case 0x11: return "playing";
        case 0x12: return "paused";
        case 0x13: return "completed";
        case 0x14: return "error";
        case 0x15: return "none";
        default: return "invalid";
    }
}

// Folds the drive's audio states into three words: whatever is neither playing nor paused, a
// missing drive included, reads as idle.
const char* PlayState(const AtapiCdRom* drive) {
    if (drive == nullptr) return "idle";
    const uint8_t st = drive->AudioState();
    return st == CdAudioControl::kPlaying ? "playing" : st == CdAudioControl::kPaused ? "paused" : "idle";
}

// Two digits and the terminator fit the buffer because the argument is a single byte. Packets,
// sense codes and sector dumps all go through here.
std::string Hex2(uint8_t v) {
    char text[4];
    snprintf(text, sizeof text, "%02X", v);
    return text;
}

}  // namespace

// Fills the answer in layers, so it succeeds even with no core: a missing drive leaves only
// fitted, state and position, and a missing disc leaves out the audio head and the media details.
// Clients have to test fitted and ready before they read the other fields.
json& McpToolContext::GetCdromStatus(json& result) {
    static const char* const kPositions[] = {"none", "pm", "ps", "sm", "ss"};
    static const char* const kPositionNames[] = {"None", "Primary Master", "Primary Slave", "Secondary Master",
                                                 "Secondary Slave"};
    const AtapiCdRom* d = Drive(this);
    const CdRomImage* image = ReadyImage(this);
    // The time is read once, so ready and spinning_up below are judged at the same instant.
    // Without a scheduler it is 0.
    uint64_t now = core != nullptr && core->SchedulerView() != nullptr ? core->SchedulerView()->now : 0;
    json drive = json::object({{"fitted", d != nullptr}, {"state", PlayState(d)}});
    // Both tables hold the no-drive entry first, hence the shift by one. Position 2 gives index 3,
    // "sm" and Secondary Master; no drive gives -1, index 0 and "none". The drive's position has
    // to stay within 0 to 3 for the lookup.
    int slot = d != nullptr ? int(d->position) : -1;
    drive["position"] = kPositions[slot + 1];
    if (d != nullptr) {
        const bool disc = d->HasDisc();
        drive["position_name"] = kPositionNames[slot + 1];
        drive["slot"] = slot;
        drive["speed"] = d->speed;
        drive["tray_open"] = d->tray_open != 0;
        drive["disc"] = disc;
        drive["ready"] = d->IsReady(now);
        // Spinning up means a closed tray with a disc that isn't ready yet; an open tray or an
        // empty drive is merely not ready.
        drive["spinning_up"] = !d->tray_open && disc && !d->IsReady(now);
        drive["motor_on"] = d->motor_on != 0;
        drive["unit_attention_pending"] = d->unit_attention != 0;
        // The drive keeps just the middle code of a pending unit attention, so the sense key 06
        // and the trailing 00 are fixed text: a stored 28h shows as 06/28/00. The field is left
        // out when nothing is pending.
        if (d->unit_attention != 0) drive["unit_attention"] = "06/" + Hex2(d->unit_attention) + "/00";
        drive["prevent_removal"] = d->prevent_removal != 0;
        drive["busy"] = d->state != 0;
        drive["phase"] = d->state;
        drive["access_count"] = d->activity_counter;
        drive["head_lba"] = d->head_lba;
        // The 150 frames turn the LBA into the absolute MSF address, as for every disc position in
        // these answers.
        drive["head_msf"] = Msf(d->head_lba + 150);
        drive["read_ahead_start_lba"] = d->stream_lba;
        drive["read_ahead_end_lba"] = d->readahead_end;
        std::string bytes;
        // All 12 bytes of the packet are shown whatever the command's own length is, with a space
        // before each byte but the first.
        for (int i = 0; i < 12; ++i) bytes += (i ? " " : "") + Hex2(d->packet[i]);
        drive["last_packet"] = json::object(
            {{"opcode", d->packet[0]}, {"name", debug_atapi_command_name(d->packet[0])}, {"bytes", bytes}});
        drive["sense"] = json::object({{"key", d->sense_key},
                                       {"asc", d->asc},
                                       {"ascq", d->ascq},
                                       {"text", Hex2(d->sense_key) + "/" + Hex2(d->asc) + "/" + Hex2(d->ascq)},
                                       {"key_name", debug_sense_key_name(d->sense_key)}});
        // Read once so that the code and its name describe the same value.
        uint8_t audio = d->GetAudioStatus();
        drive["audio_status"] = json::object({{"code", audio}, {"name", AudioStatusName(audio)}});
        drive["page_0e"] = json::object(
            {{"sotc", d->sotc != 0},
             {"ports",
              json::array({json::object({{"port", 0}, {"channel", d->port0_select}, {"volume", d->port0_volume}}),
                           json::object({{"port", 1}, {"channel", d->port1_select}, {"volume", d->port1_volume}})})}});
    }
    // This depends on the image, not on the drive pointer. The position is the one the debugger's
    // windows show and is reported apart from the drive's own head_lba, as the two come from
    // different sources.
    if (image != nullptr) {
        uint32_t head = HeadLba(this);
        drive["audio_head_lba"] = head;
        drive["audio_head_msf"] = Msf(head + 150);
        // The lookup gives a zero-based index, or a negative one when no track matches; head_track
        // is then left out. Track numbers in the answers start at 1.
        int track = image->FindTrackIndex(head, true);
        if (track >= 0) drive["head_track"] = track + 1;
    }
    json media = json::object({{"ready", image != nullptr}});
    if (image != nullptr) {
        media["type"] = image->file_extension;
        media["tracks"] = image->tracks.size();
        media["length"] = Msf(image->sector_count + 150);
        media["sectors"] = image->sector_count;
    }
    result = json::object(
        {{"drive", drive}, {"media", media}, {"audio", GetCdromAudioStatus()}, {"playlist", GetCdromPlaylistStatus()}});
    return result;
}

// state and cdda_muted are always present. The range, position and track are added only while a
// play is active or paused, so a client must not expect them when state is idle.
json McpToolContext::GetCdromAudioStatus() {
    const AtapiCdRom* d = Drive(this);
    // With no core or sound system this reads as not muted.
    const bool muted = core != nullptr && core->SoundView() != nullptr && core->SoundView()->mutes[kSourceCdda] != 0;
    json audio = json::object({{"state", PlayState(d)}, {"cdda_muted", muted}});
    const CdAudioPlayer* p = core != nullptr ? core->CdAudioView() : nullptr;
    const uint8_t st = d != nullptr && d->player != nullptr ? d->player->GetState() : 0;
    // The state comes from the drive's player and the positions from the core's view of the
    // player, so both have to exist. Leaving here keeps the range of a finished play out of the
    // answer.
    if (p == nullptr || (st != CdAudioControl::kPlaying && st != CdAudioControl::kPaused)) return audio;
    audio["end"] = p->repeat ? "repeat" : "stop";
    audio["start_lba"] = p->start_lba;
    audio["start_msf"] = Msf(p->start_lba + 150);
    audio["stop_lba"] = p->end_lba;
    audio["stop_msf"] = Msf(p->end_lba + 150);
    audio["current_lba"] = p->current_lba;
    audio["current_msf"] = Msf(p->current_lba + 150);
    const CdRomImage* image = ReadyImage(this);
    const int track = image != nullptr ? image->FindTrackIndex(p->current_lba, true) : -1;
    if (track >= 0) {
        const uint32_t start = image->tracks[static_cast<size_t>(track)].start_lba;
        // The subtraction is unsigned, so a position before the track's start is held at 0 instead
        // of wrapping to a huge number. With start 10000 and current 10750 the result is 750,
        // shown as 00:10:00; it is a length, so no 150 is added.
        const uint32_t position = p->current_lba > start ? p->current_lba - start : 0;
        audio["track"] = track + 1;
        audio["track_position_lba"] = position;
        audio["track_position"] = Msf(position);
    }
    return audio;
}

// The index in each entry is the value CdromTrayInsert expects. It is a place in the list at this
// moment, so a client should read the list again after the playlist changes.
json McpToolContext::GetCdromPlaylistStatus() {
    json discs = json::array();
    for (size_t i = 0; i < emu_cdrom_playlist.size(); ++i) {
        const std::string& path = emu_cdrom_playlist[i];
        // Both separators are searched so that Windows and Unix paths work; a path without either
        // is its own name.
        const size_t slash = path.find_last_of("/\\");
        // The comparison is signed, so a negative playlist index marks no disc as current.
        discs.push_back(
            json::object({{"index", i},
                          {"name", slash == std::string::npos ? path : path.substr(slash + 1)},
                          {"file_path", path},
                          {"current", static_cast<int64_t>(i) == emu_media_module().cdrom_playlist_index}}));
    }
    return json::object({{"discs", discs}, {"drive_empty", !MediaLoaded(this)}});
}

// Validates the index before looking at the machine, then refuses while a load is running or a
// disc is still loaded. It never ejects by itself: the caller has to run the eject first. Success
// returns the path of the disc, failure an object with error.
json McpToolContext::CdromTrayInsert(int64_t index) {
    json result;
    if (index < 0) return Fail(result, "insert needs index, a disc of the get_cdrom_status playlist");
    // The cast to unsigned is sound only because negative values left above. With three discs, 2
    // is the last valid index and 3 is refused.
    if (static_cast<uint64_t>(index) >= emu_cdrom_playlist.size()) {
        return Fail(result, "No disc " + std::to_string(index) + " in the playlist");
    }
    if (MediaLoadBusy()) return Fail(result, "Another media load is already in progress");
    if (MediaLoaded(this)) return Fail(result, "Eject the CD first, as the CD-ROM menu does");
    // Copied rather than referenced, so the reported path doesn't depend on what the insert does
    // to the playlist. The index fits the later cast once it has passed the bounds check.
    std::string path = emu_cdrom_playlist[static_cast<size_t>(index)];
    if (!emu_insert_recent_cdrom(static_cast<int>(index))) return Fail(result, "Failed to load the playlist disc");
    return json::object({{"file_path", path}});
}

json& McpToolContext::ListCdromTracks(json& result) {
    const CdRomImage* image = ReadyImage(this);
    if (image == nullptr) return Fail(result, "No CD-ROM inserted");
    // The head is looked up once before the loop, so at most one track is marked current even if
    // the machine moves on. A negative track index marks none.
    uint32_t head = HeadLba(this);
    int head_track = image->FindTrackIndex(head, true);
    json tracks = json::array();
    for (size_t i = 0; i < image->tracks.size(); ++i) {
        const CdRomTrack& t = image->tracks[i];
        // Start and end are absolute positions and get the 150 offset, while the length is a plain
        // sector count. A track at LBA 0 with 4500 sectors starts at 00:02:00 and has length
        // 01:00:00.
        json entry = json::object({{"track", i + 1},
                                   {"type", t.type == CD_TRACK_AUDIO ? "audio" : "data"},
                                   {"format", CdTrackTypeName(t.type)},
                                   {"start_msf", Msf(t.start_lba + 150)},
                                   {"end_msf", Msf(t.end_lba + 150)},
                                   {"length", Msf(t.sector_count)},
                                   {"start_lba", t.start_lba},
                                   {"end_lba", t.end_lba},
                                   {"sectors", t.sector_count},
                                   {"current", head_track == static_cast<int>(i)}});
        // The pregap runs from pregap_start_lba up to the track's start; the start is meaningful
        // only when has_pregap is set, so the field is otherwise omitted.
        if (t.has_pregap) entry["pregap_sectors"] = t.start_lba - t.pregap_start_lba;
        tracks.push_back(entry);
    }
    result = json::object({{"file_name", image->file_name},
                           {"length", Msf(image->sector_count + 150)},
                           {"sectors", image->sector_count},
                           {"note", "MSF values are absolute (LBA + 150), as the drive reports them"},
                           {"tracks", tracks}});
    return result;
}

// All refusals come before the first read, so a bad argument never touches the image. The read
// itself takes one of three paths: user data, audio samples or a raw 2352-byte sector, and the
// result is one hex string.
json& McpToolContext::ReadCdromSector(json& result, int64_t lba, const std::string& mode) {
    const CdRomImage* view = ReadyImage(this);
    if (view == nullptr) return Fail(result, "No CD-ROM inserted");
    if (core->MediaView() != nullptr && core->MediaView()->is_physical) {
        return Fail(result, "Not available for physical CD drives: a failed read would stop the drive for the game");
    }
    // The sign is tested first because the cast would turn a negative lba into a huge number. On a
    // disc of 1000 sectors, 999 is the last one accepted.
    if (lba < 0 || static_cast<uint64_t>(lba) >= view->sector_count) {
        return Fail(result, "lba must be below " + std::to_string(view->sector_count));
    }
    if (mode != "user" && mode != "raw") return Fail(result, "mode must be user or raw");
    uint32_t at = static_cast<uint32_t>(lba);
    // A sector that belongs to no track gives a negative index; it is then read and labelled as
    // data, and the track field is left out.
    int track = view->FindTrackIndex(at, false);
    bool audio = track >= 0 && view->tracks[static_cast<size_t>(track)].type == CD_TRACK_AUDIO;
    if (mode == "user" && audio) return Fail(result, "Audio sectors have no user data; use mode raw");
    // A read moves the image's head; it is put back, so neither the drive
    // nor the player sees the tool's read.
    CdRomImage* image = core->CdRomMediaView()->current;
    uint32_t saved = image->current_lba;
    // Sized for the raw sector in both modes and zeroed; user mode fills and prints only its first
    // kCdDataSectorSize bytes.
    uint8_t sector[kCdRawSectorSize] = {};
    size_t size = mode == "user" ? kCdDataSectorSize : kCdRawSectorSize;
    bool ok;
    if (mode == "user") {
        ok = image->ReadSector(at, sector);
    } else if (audio) {
        // Samples are read into a properly aligned array and then copied as bytes, so the dump
        // shows them in the host's memory order: on a little-endian machine, sample 1234h prints
        // as 34 12.
        int16_t samples[kCdSamplesPerSector];
        ok = image->ReadSamples(at, 0, samples, kCdSamplesPerSector);
        if (ok) memcpy(sector, samples, sizeof samples);
    } else {
        ok = image->ReadRawSector2352(at, sector);
    }
    // Runs before the ok test so that a failed read restores the position too. A saved position at
    // or past the end is clamped: with 1000 sectors, 1000 becomes 999, and an empty image gives 0.
    image->current_lba = saved < image->sector_count ? saved : (image->sector_count ? image->sector_count - 1 : 0);
    if (!ok) return Fail(result, "Failed to read the sector");
    std::string hex;
    // Two digits and a separator per byte, so 2048 bytes reserve 6144 characters and the string
    // doesn't grow in the loop.
    hex.reserve(size * 3);
    for (size_t i = 0; i < size; ++i) {
        if (i) hex += ' ';
        hex += Hex2(sector[i]);
    }
    result = json::object({{"lba", at},
                           {"msf", Msf(at + 150)},
                           {"mode", mode},
                           {"type", audio ? "audio" : "data"},
                           {"size", size},
                           {"data", hex}});
    if (track >= 0) result["track"] = track + 1;
    return result;
}

// A running load is refused first, since it may still change the loaded state that the next test
// reads.
json& McpToolContext::CdromTrayEject(json& result) {
    if (MediaLoadBusy()) return Fail(result, "Another media load is in progress");
    if (!MediaLoaded(this)) return Fail(result, "No CD in the drive");
    emu_eject_cdrom();
    // The eject's outcome is judged by asking the loader again, so success is reported only once
    // the media is really gone.
    if (MediaLoaded(this)) return Fail(result, "Unable to eject the CD");
    result = json::object({{"success", true}});
    return result;
}

// Closing a tray that is already closed also succeeds; was_open tells the two cases apart.
json& McpToolContext::CdromTrayClose(json& result) {
    const AtapiCdRom* d = Drive(this);
    if (d == nullptr) return Fail(result, "No CD-ROM drive is fitted");
    if (MediaLoadBusy()) return Fail(result, "Another media load is in progress");
    // Taken before the close, which changes it; disc is read afterwards and so describes the drive
    // with its tray closed.
    bool was_open = d->tray_open != 0;
    core->CloseCdRomTray();
    result = json::object({{"success", true}, {"was_open", was_open}, {"disc", d->HasDisc()}});
    return result;
}

// The records of this family, in tool list order.

namespace {

using namespace mcp_schema;
using namespace mcp_tool_args;

// Refuses a missing lba, strings, fractions such as 5.0 and negative numbers. nlohmann::json
// counts unsigned values as integers too, so the sign is examined only for the signed kind. The
// upper bound depends on the disc and is left to ReadCdromSector.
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
    // Presence is tested, not the value, because 0 is a valid sector ID. The -1 defaults stand for
    // an absent argument and lie outside every range in the schema.
    if (Has(args, "sector")) {
        context->ReadFloppySector(result, IntArg(args, "drive", -1), IntArg(args, "cylinder", -1),
                                  IntArg(args, "head", -1), IntArg(args, "sector", -1));
    } else {
        context->ReadFloppyTrack(result, IntArg(args, "drive", -1), IntArg(args, "cylinder", -1),
                                 IntArg(args, "head", -1));
    }
}

}  // namespace

// The table is static, so the returned span stays valid for the life of the program, and its order
// is the order of the tool list. Each record pairs a schema with a run function; NoValues adapts
// methods that take only the result. Designated initializers have to follow the member order of
// McpToolRecord.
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
                 // The fallback mode must agree with the default named in the schema text. An lba
                 // of -1 would be turned away by the range test in ReadCdromSector.
                 context->ReadCdromSector(result, IntArg(args, "lba", -1), StringArg(args, "mode", "user"));
             }},
        {.name = "get_fdc_status",
         .title = "Get FDC Status",
         .description = "Read the 82077 floppy controller: DOR, MSR, change line, data rate, phase, command and result "
                        "bytes, PCN per drive, Specify and Configure, and the INT and DRQ lines.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareFloppy,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::GetFdcStatus>},
        {.name = "get_ide_status",
         .title = "Get IDE Status",
         .description =
             "Read both IDE channels: task file registers, device control, command, phase, transfer position, and per "
             "device status, error, pending interrupt, geometry, translation, head position and read-ahead.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kHardwareHardDisk,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::GetIdeStatus>},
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
