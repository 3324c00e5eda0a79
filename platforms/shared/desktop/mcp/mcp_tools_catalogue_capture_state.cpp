// Tool records: Screenshots, video recording, save states and rewind.

// Descriptions are written for the agent: what the tool does, its limits
// and its defaults; the input schemas are what the argument check enforces.

#include "mcp/mcp_catalogue_common.h"

using nlohmann::json;

// Appends the records for screenshots, video recording, save states and rewind to the tool list,
// in the order in which they stand here. The tools form groups that share state between calls: a
// recording is started and later stopped, the save state tools share a selected slot, and a rewind
// seek uses the numbering of the current buffer. Those links live in the descriptions, because a
// schema checks one call by itself. The kind constants differ within a group, so a tool that gains
// or loses file access needs its constant looked at as well as its text.
void McpToolRegistry::AddCaptureStateTools(json& list) {
    list.push_back(
        MakeTool("get_screenshot", "Get Screenshot", "Capture the screen as a PNG.", kReadQuery, EmptySchema()));
    // No property is required, so an empty call records under an automatic name. Options passed
    // here change the recording settings too, so a scale of 2, which turns 400 lines into 800, is
    // not limited to this one file. aspect_ratio values are strings matched exactly: "16:9"
    // passes, the number 1.78 does not.
    list.push_back(MakeTool(
        "start_video_recording", "Start Video Recording",
        "Record video and audio to an AVI file (MJPEG or uncompressed, PCM) and return its path; options also update "
        "the recording settings.",
        kHostFilesDestructive,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"file_path",
                    json::object(
                        {{"type", "string"},
                         {"description", "Absolute .avi path. Default an automatic name in the recordings folder."}})},
                   {"scale",
                    json::object(
                        {{"type", "integer"}, {"description", "Height multiplier."}, {"minimum", 1}, {"maximum", 20}})},
                   {"aspect_ratio",
                    json::object({{"type", "string"},
                                  {"description", "screen follows the display settings."},
                                  {"enum", json::array({"screen", "square", "4:3", "16:9", "16:10"})}})},
                   {"quality",
                    json::object(
                        {{"type", "string"},
                         {"description",
                          "low and medium halve color resolution; lossless is uncompressed and huge; "
                          "lossless_compressed stores PNG frames and needs an FFmpeg based player."},
                         {"enum", json::array({"low", "medium", "high", "lossless", "lossless_compressed"})}})}})},
             {"additionalProperties", false}})));
    // Has to follow start_video_recording: an AVI's index and final sizes are known only at the
    // end, so the file is complete once this has run.
    list.push_back(MakeTool("stop_video_recording", "Stop Video Recording",
                            "Stop recording and finalize the AVI; returns its path and frame count.", kHostFiles,
                            EmptySchema()));
    // The slot count of 5 is repeated as the maximum in save_state and load_state; change all
    // three together.
    list.push_back(MakeTool("list_save_state_slots", "List Save State Slots",
                            "List the 5 save state slots: media name, timestamp and whether it has a screenshot.",
                            kReadHost, EmptySchema()));
    // slot and file_path are alternatives by their text alone: the schema accepts neither, either
    // or both. With neither, the selected slot is written, and naming a slot moves that selection.
    // After a save to slot 3, a load_state without arguments therefore reads slot 3. Slots count
    // from 1, so 0 is rejected.
    list.push_back(MakeTool(
        "save_state", "Save State", "Save the state to a slot or a file.", kHostFilesDestructive,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object({{"slot", json::object({{"type", "integer"},
                                                   {"description",
                                                    "Slot, which becomes the selected one. Default the selected slot."},
                                                   {"minimum", 1},
                                                   {"maximum", 5}})},
                            {"file_path", json::object({{"type", "string"},
                                                        {"description", "Absolute file path, instead of a slot."}})}})},
             {"additionalProperties", false}})));
    // Keep the properties in step with save_state, so that the arguments which saved a state also
    // load it.
    list.push_back(MakeTool(
        "load_state", "Load State", "Load a save state from a slot or a file.", kHostFilesRepeatable,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object({{"slot", json::object({{"type", "integer"},
                                                   {"description",
                                                    "Slot, which becomes the selected one. Default the selected slot."},
                                                   {"minimum", 1},
                                                   {"maximum", 5}})},
                            {"file_path", json::object({{"type", "string"},
                                                        {"description", "Absolute file path, instead of a slot."}})}})},
             {"additionalProperties", false}})));
    list.push_back(MakeTool("get_rewind_status", "Get Rewind Status",
                            "Read the rewind buffer: snapshots, recorded seconds, memory use and budget, and settings.",
                            kReadQuery, EmptySchema()));
    // There is a minimum but no maximum, because the upper limit is the number of snapshots held
    // at the time, which get_rewind_status reports. With 120 held, 1 is the oldest and 120 the
    // newest; 0 fails the check, while 121 gets past it. As the other snapshots stay, a seek to
    // 100 can be followed by one to 110.
    list.push_back(MakeTool(
        "rewind_seek", "Rewind Seek", "Load a rewind snapshot without dropping the others.", kChangeRepeatable,
        json::object({{"type", "object"},
                      {"properties",
                       json::object({{"snapshot", json::object({{"type", "integer"},
                                                                {"description", "1 oldest, snapshot_count newest."},
                                                                {"minimum", 1}})}})},
                      {"required", json::array({"snapshot"})},
                      {"additionalProperties", false}})));
}
