#pragma once

// The tools' handle on the emulator and the dispatcher that maps a tool
// name to its handler. Everything here runs on the main thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mcp/mcp_pointer.h"

class HostInput;
struct DebugHit;
class KorvaneCore;
class McpEndpoint;
struct McpParsedAddress;

// What a tool's answer asks of the server beside its JSON: that the answer
// goes out as an image, and releases of what it pressed, due a few frames on.
struct McpOutcome {
    bool image = false;  // the answer's `data` and `mimeType` are the picture
    bool release_joystick = false;
    uint8_t release_buttons = 0;       // joystick buttons (bit n-1 for button n)
    uint8_t release_hat = 0;           // 1 up, 2 down, 4 left, 8 right
    std::vector<int> release_pc_keys;  // in release order
    int32_t release_host_key = -1;
};

// Tool handlers are methods of this class, one per tool (one per action of
// a tool with several actions), added as the tool families are built.
class McpToolContext {
public:
    KorvaneCore* core = nullptr;
    uint8_t injected_mouse_buttons = 0;
    int16_t injected_joystick_axes[4] = {0, 0, 0, 0};
    uint8_t injected_joystick_buttons = 0;
    uint8_t injected_joystick_hat = 0;
    uint8_t joystick_injection_on = 0;
    uint8_t injected_joystick_directions = 0;  // up 1, down 2, left 4, right 8
    uint8_t held_pc_keys[256] = {};
    // Where the guest draws its mouse pointer, as the mouse macro last saw it.
    PointerEstimate pointer;
    // Filled by the handler that runs now; the dispatcher clears it first.
    McpOutcome outcome;

    // The estimate holds while the machine generation and the screen size
    // are those it was measured with.
    bool PointerKnown() const;
    void MovePointerEstimate(int32_t cx, int32_t cy);
    bool FindPointerTemplate(int32_t w, int32_t h, int32_t x0, int32_t y0, int32_t cx, int32_t cy);

    // Execution.
    nlohmann::json& DebugGetStatus(nlohmann::json& result);
    nlohmann::json& DebugReset(nlohmann::json& result, const std::string& boot, const nlohmann::json& stop_at_start);
    nlohmann::json& SetFastForwardSpeed(nlohmann::json& result, uint32_t speed);
    nlohmann::json& ToggleFastForward(nlohmann::json& result, bool enabled);

    // Breakpoints: address, interrupt and IRQ breakpoints.
    nlohmann::json& BreakpointsSet(nlohmann::json& result, uint32_t start, uint32_t end, bool range, uint8_t access,
                                   uint8_t space);
    nlohmann::json& BreakpointsRemove(nlohmann::json& result, uint32_t start, uint32_t end, bool range, uint8_t access,
                                      uint8_t space);
    nlohmann::json& BreakpointsEnable(nlohmann::json& result, uint32_t start, uint32_t end, bool range, uint8_t access,
                                      uint8_t space, bool enabled);
    nlohmann::json& BreakpointsList(nlohmann::json& result);
    nlohmann::json& BreakpointsEnableAll(nlohmann::json& result, bool enabled);
    nlohmann::json& InterruptBreakpointsSet(nlohmann::json& result, uint32_t vector, const std::string& source);
    nlohmann::json& InterruptBreakpointsRemove(nlohmann::json& result, uint32_t vector, const std::string& source);
    nlohmann::json& InterruptBreakpointsEnable(nlohmann::json& result, uint32_t vector, const std::string& source,
                                               bool enabled);
    nlohmann::json& InterruptBreakpointsList(nlohmann::json& result);
    nlohmann::json& IrqBreakpointsSet(nlohmann::json& result, uint32_t line);
    nlohmann::json& IrqBreakpointsRemove(nlohmann::json& result, uint32_t line);
    nlohmann::json& IrqBreakpointsEnable(nlohmann::json& result, uint32_t line, bool enabled);
    nlohmann::json& IrqBreakpointsList(nlohmann::json& result);

    // Input devices.
    nlohmann::json& JoystickSet(nlohmann::json& result, const nlohmann::json& args);
    nlohmann::json& GetInputState(nlohmann::json& result);

    // Memory.
    nlohmann::json& ListMemoryAreas(nlohmann::json& result);
    nlohmann::json& ReadMemory(nlohmann::json& result, int64_t area, const std::string& offset, int64_t size);
    nlohmann::json& WriteMemory(nlohmann::json& result, int64_t area, const std::string& offset,
                                const std::vector<uint8_t>& bytes);
    nlohmann::json& TranslateAddress(nlohmann::json& result, const std::string& address);
    nlohmann::json& MemorySelectionSet(nlohmann::json& result, int64_t area, uint32_t start, uint32_t end);
    nlohmann::json& MemorySelectionGet(nlohmann::json& result, int64_t area);
    nlohmann::json& MemoryBookmarksAdd(nlohmann::json& result, int64_t area, uint32_t address, const std::string& name);
    nlohmann::json& MemoryBookmarksRemove(nlohmann::json& result, int64_t area, uint32_t address);
    nlohmann::json& MemoryBookmarksList(nlohmann::json& result, int64_t area);
    nlohmann::json& MemoryWatchesAdd(nlohmann::json& result, int64_t area, uint32_t address, const std::string& notes,
                                     int64_t size_bits, bool freeze);
    nlohmann::json& MemoryWatchesRemove(nlohmann::json& result, int64_t area, uint32_t address);
    nlohmann::json& MemoryWatchesList(nlohmann::json& result, int64_t area);
    nlohmann::json& MemorySearchCapture(nlohmann::json& result, int64_t area, const nlohmann::json& args);
    nlohmann::json& MemorySearch(nlohmann::json& result, int64_t area, const std::string& op,
                                 const std::string& compare_type, int64_t compare_value, const std::string& data_type);
    nlohmann::json& MemoryFind(nlohmann::json& result, int64_t area, const std::string& pattern, bool is_text,
                               bool case_sensitive, const nlohmann::json& args);
    nlohmann::json& WriteIoPort(nlohmann::json& result, uint32_t port, uint32_t value, int64_t size);

    // Processor and programs.
    nlohmann::json& GetI386Status(nlohmann::json& result);
    nlohmann::json& GetFpuStatus(nlohmann::json& result);
    nlohmann::json& WriteI386Register(nlohmann::json& result, const std::string& name, uint32_t value);
    nlohmann::json& GetI386Descriptors(nlohmann::json& result, const std::string& table, int64_t start, int64_t count);
    nlohmann::json& GetPageDirectory(nlohmann::json& result, int64_t index);
    nlohmann::json& DisassemblerBookmarksAdd(nlohmann::json& result, uint32_t linear, const std::string& name);
    nlohmann::json& DisassemblerBookmarksRemove(nlohmann::json& result, uint32_t linear);
    nlohmann::json& DisassemblerBookmarksList(nlohmann::json& result);
    nlohmann::json& GetDisassembly(nlohmann::json& result, const McpParsedAddress& start, uint32_t end, int64_t count,
                                   int code_size, bool resolve_symbols, bool detailed);
    nlohmann::json& GetCallStack(nlohmann::json& result);
    nlohmann::json& SymbolsAdd(nlohmann::json& result, uint32_t linear, const std::string& name);
    nlohmann::json& SymbolsRemove(nlohmann::json& result, uint32_t linear);
    nlohmann::json& SymbolsList(nlohmann::json& result, const std::string& filter, int64_t start, int64_t count);
    nlohmann::json& SymbolsFindByName(nlohmann::json& result, const std::string& name);
    nlohmann::json& SymbolsFindByAddress(nlohmann::json& result, uint32_t linear);
    nlohmann::json& SymbolsLoad(nlohmann::json& result, const std::string& file_path, bool program);
    nlohmann::json& GetProgramOutput(nlohmann::json& result, uint64_t since, int64_t max_bytes);
    nlohmann::json& GetProgramStatus(nlohmann::json& result);
    nlohmann::json& RunProgram(nlohmann::json& result, const std::string& command, bool stop_at_entry);
    nlohmann::json& RelaunchGame(nlohmann::json& result);
    nlohmann::json& GetDosStatus(nlohmann::json& result);

    // System and video.
    nlohmann::json& GetSystemStatus(nlohmann::json& result);
    nlohmann::json& GetPicStatus(nlohmann::json& result);
    nlohmann::json& GetPitStatus(nlohmann::json& result);
    nlohmann::json& GetDmaStatus(nlohmann::json& result);
    nlohmann::json& GetRtcStatus(nlohmann::json& result);
    nlohmann::json& GetSerialStatus(nlohmann::json& result);
    nlohmann::json& GetParallelStatus(nlohmann::json& result);
    nlohmann::json& GetNetworkStatus(nlohmann::json& result);
    nlohmann::json& GetKeyboardStatus(nlohmann::json& result);
    nlohmann::json& GetFdcStatus(nlohmann::json& result);
    nlohmann::json& GetIdeStatus(nlohmann::json& result);
    nlohmann::json& GetBiosLog(nlohmann::json& result, int64_t max_bytes);
    nlohmann::json& SetTurbo(nlohmann::json& result, bool on);
    nlohmann::json& GetTextScreen(nlohmann::json& result, bool attributes);
    nlohmann::json& GetCrtcStatus(nlohmann::json& result);
    nlohmann::json& GetCrtcRegisters(nlohmann::json& result);
    nlohmann::json& WriteCrtcRegister(nlohmann::json& result, int64_t reg, uint32_t value);
    nlohmann::json& GetVideoOutputStatus(nlohmann::json& result);
    nlohmann::json& GetVgaRegisters(nlohmann::json& result);
    nlohmann::json& GetPalettes(nlohmann::json& result, const std::string& palette);
    nlohmann::json& GetVoodooStatus(nlohmann::json& result);
    nlohmann::json& GetVoodooBuffer(nlohmann::json& result, const std::string& buffer);
    nlohmann::json& GetFrameBuffer(nlohmann::json& result, const std::string& buffer, int64_t pitch, int64_t format,
                                   int64_t start);

    // Sound.
    nlohmann::json& GetSoundStatus(nlohmann::json& result);
    nlohmann::json& GetOplStatus(nlohmann::json& result, int64_t chip, int64_t channel);
    nlohmann::json& GetOplRegisters(nlohmann::json& result, int64_t chip, uint64_t bank);
    nlohmann::json& GetGusVoices(nlohmann::json& result, int64_t voice, bool all);
    nlohmann::json& SetAudioMute(nlohmann::json& result, const std::string& source, int64_t channel, bool mute);

    // Input.
    nlohmann::json& KeyboardKey(nlohmann::json& result, const std::string& key, const std::string& action,
                                const nlohmann::json& modifiers);

    // Media, floppies and hard disks.
    nlohmann::json LoadMedia(const std::string& file_path, const std::string& target);
    nlohmann::json LoadMediaFile(const std::string& path);
    // insert_floppy of a ZIP or playlist: its disks are looked for on the
    // media thread; the answer comes from FinishFloppyInsert once the job
    // has run.
    nlohmann::json StartFloppyInsert(int64_t drive, const std::string& file_path);
    nlohmann::json FinishFloppyInsert(int64_t drive, const std::string& file_path,
                                      const nlohmann::json& write_protected);
    nlohmann::json& GetMediaInfo(nlohmann::json& result);
    nlohmann::json& ListRecentMedia(nlohmann::json& result);
    nlohmann::json& InsertFloppy(nlohmann::json& result, int64_t drive, const std::string& file_path,
                                 const nlohmann::json& write_protected);
    nlohmann::json& EjectFloppy(nlohmann::json& result, int64_t drive);
    nlohmann::json& SwapFloppies(nlohmann::json& result);
    nlohmann::json& SetFloppyWriteProtect(nlohmann::json& result, int64_t drive, bool write_protected);
    nlohmann::json& ReadFloppyTrack(nlohmann::json& result, int64_t drive, int64_t cylinder, int64_t head);
    nlohmann::json& ReadFloppySector(nlohmann::json& result, int64_t drive, int64_t cylinder, int64_t head,
                                     int64_t sector);
    nlohmann::json& ReadHardDiskSector(nlohmann::json& result, int64_t id, int64_t lba);
    nlohmann::json& DetachHardDisk(nlohmann::json& result, int64_t id);
    nlohmann::json& CreateBlankFloppy(nlohmann::json& result, int64_t drive, const std::string& file_path,
                                      const std::string& type, bool formatted);
    nlohmann::json& AttachHardDisk(nlohmann::json& result, int64_t id, const std::string& file_path,
                                   const nlohmann::json& write_protected, const nlohmann::json& create_size_mb,
                                   bool formatted);
    nlohmann::json& SaveHardDisk(nlohmann::json& result, int64_t id, const std::string& file_path, bool descriptor);
    nlohmann::json& FlushHardDisks(nlohmann::json& result);
    nlohmann::json& GetGameInfo(nlohmann::json& result);

    // CD-ROM drive, its tray and playlist.
    nlohmann::json& GetCdromStatus(nlohmann::json& result);
    nlohmann::json GetCdromAudioStatus();
    nlohmann::json GetCdromPlaylistStatus();
    nlohmann::json CdromTrayInsert(int64_t index);
    nlohmann::json& ListCdromTracks(nlohmann::json& result);
    nlohmann::json& ReadCdromSector(nlohmann::json& result, int64_t lba, const std::string& mode);
    nlohmann::json& CdromTrayEject(nlohmann::json& result);
    nlohmann::json& CdromTrayClose(nlohmann::json& result);
    // Trace logger.
    nlohmann::json& GetTraceLog(nlohmann::json& result, int64_t start, int64_t count, uint32_t type_mask,
                                const std::string& contains, uint32_t pc_low, uint32_t pc_high, bool compact);
    nlohmann::json& SetTraceLog(nlohmann::json& result, bool enabled, uint32_t category_mask, const std::string& output,
                                const std::string& memory_size, const std::string& disk_size,
                                const std::string& output_path, const uint32_t* kind_masks,
                                const std::string& vblank_watch_address, const std::string& vblank_watch_operation);
    bool SetTraceFilters(const std::string& code, const std::string& ports, const std::string& interrupts);
    void SetTraceKeepAcrossResets(bool keep);
    // Profiler.
    nlohmann::json& SetProfiler(nlohmann::json& result, const std::string& action);
    nlohmann::json& GetProfilerData(nlohmann::json& result, const std::string& sort, int64_t count,
                                    const std::string& filter);

    // Save states and captures.
    nlohmann::json& ListSaveStateSlots(nlohmann::json& result);
    nlohmann::json& SelectSaveStateSlot(nlohmann::json& result, int64_t slot);
    nlohmann::json& SaveState(nlohmann::json& result);
    nlohmann::json& LoadState(nlohmann::json& result);
    nlohmann::json& SaveStateFile(nlohmann::json& result, const std::string& file_path);
    nlohmann::json& LoadStateFile(nlohmann::json& result, const std::string& file_path);
    nlohmann::json& GetScreenshot(nlohmann::json& result);
    nlohmann::json& StartVideoRecording(nlohmann::json& result, const std::string& file_path, int64_t scale,
                                        const std::string& aspect_ratio, const std::string& quality);
    nlohmann::json& StopVideoRecording(nlohmann::json& result);

    // The rewind buffer.
    nlohmann::json& GetRewindStatus(nlohmann::json& result);
    nlohmann::json& RewindSeek(nlohmann::json& result, int64_t snapshot);
};

// The paused rule: the debugger is on and stands at a break, or the
// machine's own pause is set.
bool mcp_machine_paused(McpToolContext* context);
// The machine holds a medium that was loaded: a CD in the media loader, a
// disk in a floppy drive or a hard disk image (not the built-in default disk)
// in a slot.
bool mcp_media_ready(const McpToolContext* context);
// Clears the stop-at-start choice and, unless the answer is an error, adds
// `paused` (a boolean `stop_at_start` also clears the user's pause first).
void mcp_set_paused_field(McpToolContext* context, const nlohmann::json& stop_at_start, nlohmann::json& answer);
// Debugger on, run state "frames", `frames` more to run, pause cleared.
void mcp_run_frames(McpToolContext* context, int64_t frames);
// Run control for an MCP call that would set the machine running: true when
// the call may go on (MCP then owns run control until the machine stops);
// false with the refusal, naming the client that runs the machine, in
// `result`.
constexpr const char* kMcpRunClient = "an MCP client";
bool mcp_claim_run(McpToolContext* context, nlohmann::json& result);
// Breakpoint names shared by the breakpoint answers and debug_get_status.
std::string mcp_format_breakpoint_address(uint32_t address, uint8_t space);  // hex 4 for ports, else hex 8
// What stopped the machine, from the processor's hit record.
nlohmann::json mcp_breakpoint_summary(McpToolContext* context, const DebugHit& hit);
// The tool `breakpoints`, after its arguments were checked.
void mcp_run_breakpoints(McpToolContext* context, const nlohmann::json& args, nlohmann::json& result);
// True when the path is an absolute POSIX path ("/..."). Paths from callers
// that are relative, or written for another system ("C:\x"), are refused.
bool mcp_is_absolute_path(const std::string& path);

// PC key names: name to key code (0 when unknown; aliases ENTER, ESC, CTRL,
// ALT, SHIFT) and key code to its table name (null when none).
bool mcp_key_name_lookup(const std::string& name, int& code);
const char* mcp_key_name_of_code(int code);

class McpToolDispatcher {
public:
    // Breakpoint access kinds and address spaces.
    static constexpr uint8_t kExecute = 1, kRead = 2, kWrite = 4, kAccess = 6;
    static constexpr uint8_t kLinear = 0, kPhysical = 1, kIoPorts = 2;

    static bool ParseBreakpointType(const nlohmann::json& arguments, uint8_t& kind, uint8_t& space,
                                    std::string& message);
    static bool ParseHexArgument(const nlohmann::json& arguments, const char* key, uint32_t& value);
    static bool ParseBreakpointAddress(McpToolContext* context, const nlohmann::json& value, uint8_t space,
                                       uint32_t& address, std::string& message);
    static bool ParseByteList(const std::string& text, std::vector<uint8_t>& bytes);

    // The tools the dispatcher carries out itself: they change the
    // debugger's run state and answer at once.
    static void DebugPause(McpToolContext* context, const nlohmann::json& args, nlohmann::json& result);
    static void DebugContinue(McpToolContext* context, const nlohmann::json& args, nlohmann::json& result);
    static void DebugStepInto(McpToolContext* context, const nlohmann::json& args, nlohmann::json& result);
    static void DebugStepOver(McpToolContext* context, const nlohmann::json& args, nlohmann::json& result);
    static void DebugStepOut(McpToolContext* context, const nlohmann::json& args, nlohmann::json& result);
    static void DebugRunToCursor(McpToolContext* context, const nlohmann::json& args, nlohmann::json& result);

    // Runs the tool `name` (as the caller wrote it) through its record and
    // fills `result`; every refusal is an answer with a member `error`. What
    // the answer asks of the server beside its JSON goes to `outcome`.
    static nlohmann::json& Execute(McpEndpoint* endpoint, nlohmann::json& result, const std::string& name,
                                   const nlohmann::json& arguments, McpOutcome* outcome = nullptr);
};

// The answer of a record that has no way to run (no handler, no pump); every
// shipped tool has one, which the catalogue test checks.
nlohmann::json mcp_tool_not_available(const std::string& name);

// Hands the injected joystick state to the machine's host input, which merges it
// (low four button bits: first group, high four: second group).
void mcp_push_injected_joystick(McpToolContext* context);
// Mouse button bits (left 1, right 2, middle 4) pressed or released by a tool.
void mcp_inject_mouse_buttons(McpToolContext* context, uint8_t bits, bool pressed);
// Joystick control 0-3 buttons, 4-7 up/down/left/right, 8-11 hat up/down/left/right.
void mcp_inject_joystick(McpToolContext* context, int control, bool pressed);
// A button byte (bit n-1 for button n) and a hat byte (1 up, 2 down, 4 left,
// 8 right) as {"buttons": ["1", ...], "hat": ["up", ...]}.
nlohmann::json mcp_joystick_buttons_json(uint8_t buttons, uint8_t hat);

// Lets go of everything the tools hold: mouse buttons, the joystick state
// and every held PC key (released in ascending code order through
// `pc_key_up`).
void mcp_release_injected_input(McpToolContext* context, const std::function<void(int)>& pc_key_up);
