// Save-state tools: the five slots and state files named by the caller. The
// machine's own state files (body, screenshot, trailer) are written and read
// by the machine core.
//
// This file reads the machine's state-file trailer, whose type shares its
// name with the emulator front's slot record, so it does not include emu.h;
// the few front-end names it needs are declared here.

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "front/config.h"
#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"
#include "base/host_files.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_server.h"
#include "mcp/mcp_tool_record.h"
#include "mcp/mcp_helpers.h"
#include "front/rewind.h"
#include "machine/save_state.h"
#include "base/string_util.h"
#include "video/video_card.h"
#include "front/emu.h"

using nlohmann::json;

namespace {

// Slots are numbered 1 to 5 in tool arguments and answers, while config_emulator.SaveSlot holds 0
// to 4. SelectedSlot and SelectSaveStateSlot convert between the two. The schema in SlotOrFile and
// the message in SelectSaveStateSlot spell out the 5 themselves, so a change here has to be made
// there too.
constexpr int kSlots = 5;

// Replaces whatever result held with an object whose one key is error, so no half-built answer
// survives a failure. It returns the same reference, which lets a method refuse in one return
// statement. SaveOrLoadState looks for that error key to tell a refusal from success.
json& Fail(json& result, const std::string& text) {
    result = json::object({{"error", text}});
    return result;
}

// The pointer tests come first because powered is read through core. A media load in progress
// counts as unavailable even with the machine on, and the save and load methods report both cases
// with the same powered off text.
bool Available(McpToolContext* context) {
    return context != nullptr && context->core != nullptr && emu_media_loading == 0 && context->core->powered != 0;
}

// Turns the stored 0-based slot into the 1-based number. A stored 2 gives slot 3, and a value
// outside 0 to 4, such as -1 or 7, falls back to slot 1 rather than reaching a path lookup.
int SelectedSlot() {
    int slot = config_emulator.SaveSlot;
    return slot < 0 || slot >= kSlots ? 1 : slot + 1;
}

// An empty string means no path could be made for the slot. Callers have to test for it before
// they touch the disk.
std::string SlotPath(int slot) {
    std::string path;
    if (!emu_state_file_path(slot, path)) return std::string();
    return path;
}

// Keeps what stands before the last slash: /a/b/c.state gives /a/b. A name without a slash gives
// an empty string.
std::string Parent(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Puts the state's saved picture back into the frame buffer when it has the
// screen's current size, so the screen shows the loaded moment at once.
bool RestoreFrame(KorvaneCore* core, const std::string& path) {
    // Returning false is not a load failure: the machine state is already in place by then, and
    // LoadAndFinish just marks the frame as stale.
    if (core == nullptr || core->VideoView() == nullptr || emu_frame_buffer == nullptr) return false;
    uint32_t w = core->VideoView()->frame_width, h = core->VideoView()->frame_height;
    // The staging buffer below is sized for the largest screenshot, so a larger current frame has
    // to be refused here or the memcpy would read past its end. A zero size means there is no
    // picture to replace.
    if (w == 0 || h == 0 || w > kStateScreenshotMaxWidth || h > kStateScreenshotMaxHeight) return false;
    std::vector<uint32_t> pixels(static_cast<size_t>(kStateScreenshotMaxWidth) * kStateScreenshotMaxHeight);
    // The shot starts zeroed and points at the staging buffer, with its size given in bytes at 4
    // per pixel. Reading into a separate buffer keeps the visible frame untouched until the
    // picture is known to fit.
    SaveStateScreenshot shot{};
    shot.pixels = pixels.data();
    shot.size = static_cast<uint32_t>(pixels.size() * 4);
    if (!core->ReadStateScreenshot(-1, path.c_str(), &shot)) return false;
    // Both dimensions must match exactly, since the copy is one block with no scaling and no row
    // stride. A 640x400 picture in a 640x480 frame is turned down, though it would fit.
    if (shot.width != w || shot.height != h) return false;
    // Rows are packed without padding, so 640x480 copies 640 * 480 * 4 = 1228800 bytes. The cast
    // to size_t comes before the multiplications so they are not done in 32 bits.
    std::memcpy(emu_frame_buffer, pixels.data(), static_cast<size_t>(w) * h * 4);
    return true;
}

// Adds hard_disks_changed to the answer when the core reports disks it did not restore, and leaves
// the key out otherwise. A caller can therefore test for the key's presence alone.
void HardDisksChanged(KorvaneCore* core, json& answer) {
    if (core == nullptr || core->disks_not_restored == 0) return;
    json list = json::array();
    for (int p = 0; p < 4; ++p) {
        // Bit p of the mask stands for disk p. A mask of 5 (binary 0101) gives the list [0, 2].
        if (core->disks_not_restored & (1u << p)) list.push_back(p);
    }
    answer["hard_disks_changed"] = list;
}

// Loads a state file and finishes the load as the front's does: the picture,
// the stale-frame flag and the machine generation that cancels held input.
bool LoadAndFinish(McpToolContext* context, const std::string& path, json& answer) {
    KorvaneCore* core = context->core;
    // The finishing steps depend on a completed load. On failure the counter, the stale flag and
    // the answer stay as they were, and the caller composes the error from core->error_text.
    if (!core->LoadStateFromFile(path.c_str(), -1)) return false;
    // The server object may be absent, in which case there is no counter to advance. RewindSeek
    // advances the same counter, as it also replaces the machine state.
    if (mcp_server_module().server != nullptr) ++mcp_server_module().server->state_loads;
    bool restored = RestoreFrame(core, path);
    // A restored picture already shows the loaded moment, so the frame is stale exactly when
    // RestoreFrame could not supply one. The answer carries the same fact as frame_restored.
    emu_frame_stale = !restored;
    answer["frame_restored"] = restored;
    HardDisksChanged(core, answer);
    return true;
}

}  // namespace

// Sorts the five slots into filled and empty ones by reading each file's header; no state is
// loaded. With the machine unavailable no header can be read, so all five numbers land in
// empty_slots and the call still succeeds.
json& McpToolContext::ListSaveStateSlots(json& result) {
    json slots = json::array(), empty = json::array();
    for (int slot = 1; slot <= kSlots; ++slot) {
        SaveStateTrailer t{};
        std::string path = SlotPath(slot);
        // The tests run from cheap to costly and each guards the next: the core pointer is proven
        // before ReadStateHeader, and the path before the file is opened. A file with the wrong
        // magic counts as empty, as it does in LoadState.
        bool present = Available(this) && !path.empty() && PathExists(path.c_str()) &&
                       core->ReadStateHeader(-1, path.c_str(), &t) && t.magic == 0xC0FFEE86u;
        if (!present) {
            empty.push_back(slot);
            continue;
        }
        // The names are fixed-size arrays filled from a file, so they may come without a
        // terminator. Forcing the last byte to zero bounds the string reads below.
        t.media_name[sizeof t.media_name - 1] = 0;
        t.emulator_version[sizeof t.emulator_version - 1] = 0;
        // A state of another version is still listed, with valid set to false, so the caller sees
        // that the slot is occupied before saving over it.
        json entry = json::object({{"slot", slot},
                                   {"rom_name", t.media_name},
                                   {"timestamp", t.time},
                                   {"version", t.version},
                                   {"valid", t.version == kStateVersion},
                                   {"has_screenshot", t.screenshot_size != 0}});
        // The build text is optional: an empty one leaves the key out instead of reporting a
        // blank.
        if (t.emulator_version[0] != 0) entry["emu_build"] = t.emulator_version;
        slots.push_back(entry);
    }
    result = json::object({{"current_slot", SelectedSlot()}, {"slots", slots}, {"empty_slots", empty}});
    return result;
}

// The range is checked on the 64-bit value before it is narrowed, so a number such as 4294967297
// is refused instead of wrapping to 1.
json& McpToolContext::SelectSaveStateSlot(json& result, int64_t slot) {
    if (slot < 1 || slot > kSlots) {
        Log::Print("[MCP] SelectSaveStateSlot failed: Invalid slot %d", static_cast<int>(slot));
        return Fail(result, "Invalid slot number (must be 1-5)");
    }
    // Slot 3 is stored as 2. The change outlasts this call: later saves and loads without a slot
    // use it, and so does the current_slot reported by ListSaveStateSlots.
    config_emulator.SaveSlot = static_cast<int>(slot - 1);
    result = json::object({{"success", true}, {"slot", slot}});
    return result;
}

// Writes to the selected slot and replaces a state already there, unlike SaveStateFile, which
// refuses an existing file.
json& McpToolContext::SaveState(json& result) {
    if (!Available(this)) {
        Log::Print("[MCP] SaveState failed: Emulator is powered off");
        return Fail(result, "Emulator is powered off");
    }
    int slot = SelectedSlot();
    std::string path = SlotPath(slot);
    if (path.empty()) return Fail(result, "Failed to save state file");
    // The folder may not exist yet on a first save. The outcome is not examined here; if the
    // folder is still missing, the save below is what reports it.
    create_directories(Parent(path));
    if (!core->SaveStateToFile(path.c_str(), -1)) return Fail(result, "Failed to save state file");
    SaveStateTrailer t{};
    std::string name;
    // The header is read back from the new file to learn the media name stored in it. If that read
    // fails the save still counts as a success, with an empty rom_name.
    if (core->ReadStateHeader(-1, path.c_str(), &t)) {
        t.media_name[sizeof t.media_name - 1] = 0;
        name = t.media_name;
    }
    result = json::object({{"success", true}, {"slot", slot}, {"rom_name", name}});
    return result;
}

// Checks the header before loading so that an empty slot and a state that fails to load give
// different errors. The machine is not touched until the file has shown the expected magic.
json& McpToolContext::LoadState(json& result) {
    if (!Available(this)) {
        Log::Print("[MCP] LoadState failed: Emulator is powered off");
        return Fail(result, "Emulator is powered off");
    }
    int slot = SelectedSlot();
    std::string path = SlotPath(slot);
    SaveStateTrailer t{};
    if (path.empty() || !PathExists(path.c_str()) || !core->ReadStateHeader(-1, path.c_str(), &t) ||
        t.magic != 0xC0FFEE86u) {
        Log::Print("[MCP] LoadState failed: Slot %d is empty", slot);
        return Fail(result, "Save state slot is empty");
    }
    // The answer is built apart from result, because LoadAndFinish adds frame_restored and perhaps
    // hard_disks_changed to it. It is handed over once the load has succeeded.
    json answer = json::object({{"success", true}, {"slot", slot}});
    if (!LoadAndFinish(this, path, answer)) {
        Log::Print("[MCP] LoadState failed: Slot %d", slot);
        // The core's own reason is appended when it left one; otherwise the plain sentence stands
        // alone, without a dangling colon.
        return Fail(result, core->error_text[0] != 0 ? std::string("Failed to load state: ") + core->error_text
                                                     : std::string("Failed to load state"));
    }
    result = answer;
    return result;
}

// Refuses in a fixed order: empty path, machine unavailable, relative path, existing file. The
// selected slot plays no part, and missing parent folders are not created here as SaveState does
// for slots.
json& McpToolContext::SaveStateFile(json& result, const std::string& file_path) {
    if (file_path.empty()) {
        Log::Print("[MCP] SaveStateFile failed: File path is required");
        return Fail(result, "File path is required");
    }
    if (!Available(this)) {
        Log::Print("[MCP] SaveStateFile failed: Emulator is powered off");
        return Fail(result, "Emulator is powered off");
    }
    if (!mcp_is_absolute_path(file_path)) return Fail(result, "file_path must be an absolute path");
    // A caller's path never costs a file that is already there.
    if (PathExists(file_path.c_str())) return Fail(result, "A file already exists at " + file_path);
    if (!core->SaveStateToFile(file_path.c_str(), -1)) {
        Log::Print("[MCP] SaveStateFile failed: %s", file_path.c_str());
        return Fail(result, "Failed to save state file");
    }
    result = json::object({{"success", true}, {"file_path", file_path}});
    return result;
}

// There is no header check as in LoadState: a missing or foreign file is left for the core to
// refuse, and its reason comes back in the error. The selected slot is neither used nor changed.
json& McpToolContext::LoadStateFile(json& result, const std::string& file_path) {
    if (file_path.empty()) {
        Log::Print("[MCP] LoadStateFile failed: File path is required");
        return Fail(result, "File path is required");
    }
    if (!Available(this)) {
        Log::Print("[MCP] LoadStateFile failed: Emulator is powered off");
        return Fail(result, "Emulator is powered off");
    }
    if (!mcp_is_absolute_path(file_path)) return Fail(result, "file_path must be an absolute path");
    json answer = json::object({{"success", true}, {"file_path", file_path}});
    if (!LoadAndFinish(this, file_path, answer)) {
        Log::Print("[MCP] LoadStateFile failed: %s", file_path.c_str());
        return Fail(result, core->error_text[0] != 0 ? std::string("Failed to load state file: ") + core->error_text
                                                     : std::string("Failed to load state file"));
    }
    result = answer;
    return result;
}

// Reads settings and buffer counters without needing a core, so it also answers while the machine
// is off.
json& McpToolContext::GetRewindStatus(json& result) {
    const bool debug = config_debug.Debug;
    int frames = config_rewind.FramesPerSnapshot;
    // Brings the configured spacing into 1 to 60: 0 is reported as 1 and 90 as 60. In debug mode
    // the answer below gives 1 whatever the setting.
    frames = frames < 1 ? 1 : (frames > 60 ? 60 : frames);
    const int count = static_cast<int>(rewind_module().count);
    // Ages are indexed back from the newest snapshot, so count - 1 is the oldest and its age is
    // the recorded span. With no snapshot or a single one there is no span, and 0.0 is given.
    result = json::object({{"enabled", config_rewind.Enabled},
                           {"debug_mode", debug},
                           {"snapshot_count", count},
                           {"frames_per_snapshot", debug ? 1 : frames},
                           {"recorded_seconds", count > 1 ? rewind_snapshot_age(count - 1) : 0.0},
                           {"memory_usage", rewind_memory_usage()},
                           {"memory_budget", rewind_memory_budget()}});
    return result;
}

// Snapshots are numbered from 1, the oldest, to count, the newest. The machine has to be paused,
// otherwise it would run on from the restored moment and the registers reported below would no
// longer describe it.
json& McpToolContext::RewindSeek(json& result, int64_t snapshot) {
    if (!mcp_machine_paused(this)) return Fail(result, "Pause the emulator before seeking the rewind buffer");
    const int64_t count = rewind_module().count;
    // The empty buffer is handled before the range check, which would otherwise offer the
    // senseless range 1-0.
    if (count == 0) return Fail(result, "No rewind snapshots available");
    if (snapshot < 1 || snapshot > count)
        return Fail(result, "Snapshot out of range (1-" + std::to_string(count) + ")");
    // rewind_seek counts back from the newest snapshot, the reverse of the caller's numbering.
    // With 10 snapshots, number 10 becomes 0 and number 1 becomes 9. The range check above keeps
    // the result between 0 and count - 1.
    const int back = static_cast<int>(count - snapshot);
    if (core == nullptr || !rewind_seek(back)) return Fail(result, "Failed to load snapshot");
    if (mcp_server_module().server != nullptr) ++mcp_server_module().server->state_loads;
    // The processor is read after the seek so that the answer shows where the restored machine
    // stands. Without a processor view the registers are reported as zero instead of failing a
    // seek that has already happened.
    const CpuArchState* cpu = core->CpuStateView();
    const uint16_t cs = cpu ? cpu->seg[1].selector : 0;
    const uint32_t eip = cpu ? cpu->eip : 0;
    // linear_pc is the segment base plus eip in 32 bits: base F0000 with eip FFF0 gives FFFF0. The
    // base comes from the segment state rather than from cs * 16, so it also holds where the
    // selector is not a paragraph number.
    json answer = json::object({{"success", true},
                                {"snapshot", snapshot},
                                {"total", count},
                                {"age_seconds", rewind_snapshot_age(back)},
                                {"cs", mcp_hex(cs, 4)},
                                {"eip", mcp_hex32(eip)},
                                {"linear_pc", mcp_hex32(cpu ? cpu->seg[1].base + eip : 0)}});
    HardDisksChanged(core, answer);
    result = answer;
    return result;
}

// The records of this family, in tool list order.

namespace {

using namespace mcp_schema;
using namespace mcp_tool_args;

// save_state and load_state take the same arguments.
json SlotOrFile() {
    // Neither argument is marked as required, and the schema does not express that the two exclude
    // each other; CheckSlotOrFile enforces that.
    return Object({{"slot", IntegerRange(1, 5, "Slot, which becomes the selected one. Default the selected slot.")},
                   {"file_path", AbsolutePath("Absolute file path, instead of a slot.")}});
}

// Giving both is ambiguous and refused. Giving neither passes, as that means the selected slot.
bool CheckSlotOrFile(McpToolContext* context, const json& args, json& result) {
    if (Has(args, "slot") && Has(args, "file_path")) {
        result = Error("Give slot or file_path, not both");
        return false;
    }
    return true;
}

// A slot given is selected first; without one the selected slot is used.
void SaveOrLoadState(McpToolContext* context, const json& args, json& result, bool save) {
    // A file path bypasses the slots altogether, so the selected slot stays as it was.
    if (Has(args, "file_path")) {
        std::string path = StringArg(args, "file_path");
        if (save)
            context->SaveStateFile(result, path);
        else
            context->LoadStateFile(result, path);
        return;
    }
    if (Has(args, "slot")) {
        json selected;
        // The selection is written before the save or load runs and is not undone if that fails.
        // The fallback of 0 lies outside 1-5, so it would be refused rather than select a slot.
        context->SelectSaveStateSlot(selected, IntArg(args, "slot", 0));
        // The success answer of the selection is dropped, since the save or load writes its own.
        // An error is passed on and ends the call, otherwise the previously selected slot would be
        // saved over or loaded instead.
        if (selected.contains("error")) {
            result = selected;
            return;
        }
    }
    if (save)
        context->SaveState(result);
    else
        context->LoadState(result);
}

void RunSaveState(McpToolContext* context, const json& args, json& result) {
    SaveOrLoadState(context, args, result, true);
}

void RunLoadState(McpToolContext* context, const json& args, json& result) {
    SaveOrLoadState(context, args, result, false);
}

}  // namespace

// The table is built on the first call and kept for the life of the program, which the returned
// span relies on: it points into the array and owns nothing.
std::span<const McpToolRecord> mcp_capture_state_tools() {
    static const McpToolRecord kTools[] = {
        {.name = "get_screenshot",
         .title = "Get Screenshot",
         .description = "Capture the screen as a PNG.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kCapture,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::GetScreenshot>,
         .direct = true},
        {.name = "start_video_recording",
         .title = "Start Video Recording",
         .description = "Record video and audio to an AVI file (MJPEG or uncompressed, PCM) and return its path; "
                        "scale, aspect_ratio and quality, when given, become the recording settings and stay for "
                        "later recordings.",
         .annotations = &kHostFilesDestructive,
         .category = McpToolCategory::kCapture,
         .schema = Object(
             {{"file_path", AbsolutePath("Absolute .avi path. Default an automatic name in the recordings folder.")},
              {"scale", IntegerRange(1, 20, "Height multiplier.")},
              {"aspect_ratio",
               Enum({"screen", "square", "4:3", "16:9", "16:10"}, "screen follows the display settings.")},
              {"quality", Enum({"low", "medium", "high", "lossless", "lossless_compressed"},
                               "low and medium halve color resolution; lossless is uncompressed and huge; "
                               "lossless_compressed stores PNG frames and needs an FFmpeg based player.")}}),
         .run =
             [](McpToolContext* context, const json& args, json& result) {
                 // An omitted scale arrives as 0, outside the schema's 1 to 20, so it can't be
                 // mistaken for a height multiplier the caller asked for.
                 context->StartVideoRecording(result, StringArg(args, "file_path"), IntArg(args, "scale", 0),
                                              StringArg(args, "aspect_ratio"), StringArg(args, "quality"));
             }},
        {.name = "stop_video_recording",
         .title = "Stop Video Recording",
         .description = "Stop recording and finalize the AVI; returns its path and frame count.",
         .annotations = &kHostFiles,
         .category = McpToolCategory::kCapture,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::StopVideoRecording>},
        {.name = "list_save_state_slots",
         .title = "List Save State Slots",
         .description = "List the 5 save state slots: media name, timestamp and whether it has a screenshot.",
         .annotations = &kReadHost,
         .category = McpToolCategory::kState,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::ListSaveStateSlots>},
        {.name = "save_state",
         .title = "Save State",
         .description = "Save the state to a slot or a file.",
         .annotations = &kHostFilesDestructive,
         .category = McpToolCategory::kState,
         .schema = SlotOrFile(),
         .check = CheckSlotOrFile,
         .run = RunSaveState},
        {.name = "load_state",
         .title = "Load State",
         .description = "Load a save state from a slot or a file.",
         .annotations = &kHostFilesRepeatable,
         .category = McpToolCategory::kState,
         .schema = SlotOrFile(),
         .check = CheckSlotOrFile,
         .run = RunLoadState},
        {.name = "get_rewind_status",
         .title = "Get Rewind Status",
         .description = "Read the rewind buffer: snapshots, recorded seconds, memory use and budget, and settings.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kRewind,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::GetRewindStatus>},
        {.name = "rewind_seek",
         .title = "Rewind Seek",
         .description = "Load a rewind snapshot without dropping the others.",
         .annotations = &kChangeRepeatable,
         .category = McpToolCategory::kRewind,
         .schema = Object({{"snapshot", IntegerAtLeast(1, "1 oldest, snapshot_count newest.")}}, {"snapshot"}),
         .run = [](McpToolContext* context, const json& args,
                   json& result) { context->RewindSeek(result, IntArg(args, "snapshot", 0)); }},
    };
    // Converts the array to a span over its records. The array has to stay static, or the span
    // would dangle as soon as this function returned.
    return kTools;
}
