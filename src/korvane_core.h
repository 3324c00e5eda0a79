#pragma once
// The emulated machine: owns every device, creates each once in a fixed order,
// wires them, builds the machine for the chosen model at power-on and runs it
// frame by frame against the one machine clock.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "cpu/timing/cpu_timing.h"
#include "firmware_set.h"
#include "machine_model.h"
#include "machine_scheduler.h"

class SoundSystem;
class HostInput;
class KeyMap;
class KeyboardMapper;
class GamepadInput;
class Media;
class MemoryBus;
class Cpu;
class Fpu;
class IoBus;
class Pic;
class Pit;
class Dma;
class SystemBoard;
class PciBus;
class PciHostBridge;
class PciIsaBridge;
class KeyboardController;
class Keyboard;
class Mouse;
class SerialPorts;
class ParallelPort;
class Joystick;
class Ne2000;
class NetLink;
class Rtc;
class FwCfg;
class BiosDebugConsole;
class GuestPort;
class VideoCard;
class CdRomMedia;
class CdAudioPlayer;
class FloppyController;
class IdeController;
class TraceLogger;
class CpuProfiler;
class FolderDisk;
class HardDiskImage;
struct WriteBackReport;
struct StateStream;
struct SaveStateTrailer;
struct SaveStateScreenshot;
struct MediaIdentity;

// What the emulator front asks of one debug frame, and what it learns back.
struct DebugRunRequest {
    uint8_t step_into = 0;
    uint8_t step_over = 0;
    uint8_t new_step = 0;               // a step command arrived since the last frame
    uint8_t breakpoints_enabled = 1;    // breakpoints and break requests honoured
    uint8_t check_run_to = 1;           // test the run-to target before instructions
    uint8_t skip_interrupts = 0;        // step into runs through interrupt handlers
    uint8_t stopped_in_frame = 0;       // out: the machine stopped in this frame
    uint8_t stopped_at_breakpoint = 0;  // out: a breakpoint, run-to or break request (1), a step's end (0)
};

class KorvaneCore;
// The one machine, owned and defined by the emulator front.
extern KorvaneCore* emu_core;

// The processor keeps a pointer to the bus context of the run or delivery in
// progress. The machine's contexts live on the stack of its run functions, so
// the pointer is dropped when the context goes out of scope: nothing reads a
// dead frame between runs.
struct CpuContextScope {
    Cpu* cpu;
    ~CpuContextScope();
};

class KorvaneCore {
public:
    static constexpr uint32_t kFrameCapWithSignal = 1909092;  // 1/15 s
    static constexpr uint32_t kFrameCapNoSignal = 477273;     // 1/60 s

    KorvaneCore();
    ~KorvaneCore();
    KorvaneCore(const KorvaneCore&) = delete;
    KorvaneCore& operator=(const KorvaneCore&) = delete;

    uint8_t cmos_copy[128] = {};

    // Devices, in creation order of ownership; null until CreateDevices.
    SoundSystem* sound = nullptr;
    FirmwareSet* firmware = nullptr;
    HostInput* host_input = nullptr;
    KeyMap* key_map = nullptr;
    KeyboardMapper* keyboard_mapper = nullptr;
    GamepadInput* gamepad_input = nullptr;
    Media* media = nullptr;
    MemoryBus* memory = nullptr;
    Cpu* cpu = nullptr;
    Fpu* fpu = nullptr;
    IoBus* io = nullptr;
    Pic* pic = nullptr;
    Pit* pit = nullptr;
    Dma* dma = nullptr;
    SystemBoard* board = nullptr;
    PciBus* pci = nullptr;
    PciHostBridge* pci_host_bridge = nullptr;
    PciIsaBridge* pci_isa_bridge = nullptr;
    KeyboardController* kbc = nullptr;
    Keyboard* keyboard = nullptr;
    Mouse* mouse = nullptr;
    SerialPorts* serial = nullptr;
    ParallelPort* parallel = nullptr;
    Joystick* joystick = nullptr;
    Ne2000* ne2000 = nullptr;
    NetLink* net_link = nullptr;
    Rtc* rtc = nullptr;
    FwCfg* fw_cfg = nullptr;
    BiosDebugConsole* bios_debug_console = nullptr;
    GuestPort* guest_port = nullptr;
    MachineScheduler* scheduler = nullptr;
    VideoCard* video = nullptr;
    CdRomMedia* cdrom_media = nullptr;
    CdAudioPlayer* cd_audio = nullptr;
    FloppyController* floppy = nullptr;
    IdeController* ide = nullptr;
    TraceLogger* trace = nullptr;
    CpuProfiler* profiler = nullptr;

    int32_t machine_settings[kMachineSettingCount];
    int32_t machine_overrides[kMachineSettingCount];
    std::string override_game_name;
    uint8_t overrides_from_game = 0;

    MachineConfig running_config;
    MachineConfig pending_config;
    ConfigurationCheck running_check;
    ConfigurationCheck pending_check;

    // Hard disks per IDE position.
    std::string disk_paths[4];
    std::string disk_work_paths[4];
    uint8_t disk_write_protect[4] = {};
    uint8_t disk_change_pending[4] = {};
    FolderDisk* folder_disks[4] = {};
    FolderDisk* pending_folder_disks[4] = {};
    HardDiskImage* pending_images[4] = {};
    WriteBackReport* write_back_reports[4] = {};
    uint32_t disks_not_restored = 0;
    char error_text[160] = {};
    uint32_t folder_sessions_ended = 0;
    int32_t boot_device = 0;
    uint8_t boot_menu = 0;
    int32_t boot_target = -1;
    uint8_t bios_debug_port = 1;
    uint8_t bios_log = 0;
    uint8_t port_e9_enabled = 0;
    uint8_t guest_ports_enabled = 0;
    uint8_t magic_breakpoint = 0;
    uint8_t guest_break_armed = 0;

    // Run state.
    uint8_t trace_continue_pending = 0;
    uint32_t traced_video_frame = 0xFFFFFFFF;
    int32_t pci_options = -1;
    uint8_t powered = 0;
    uint8_t paused = 0;
    int32_t debug_step_state = 0;
    uint8_t resume_stepping_at_target = 0;
    uint8_t interrupt_check_owed = 0;
    uint64_t time_limit = ~0ull;
    uint32_t* frame_buffer = nullptr;

    // The e820 table handed to the firmware: 20-byte entries (base, length, type 1).
    uint8_t e820[40] = {};
    uint32_t e820_size = 0;
    // Set by EndFrame when the frame had no picture (640 x 400 black).
    uint8_t frame_blank = 0;
    uint8_t frame_shown = 1;  // the running frame will be shown (not a run-ahead frame)

    // The processor's timing models, and the working copies of the model's
    // timing tables as adjusted for the video card and the network card.
    CpuTiming cpu_timing;
    MemoryTiming memory_timing_copy = {};
    ModelBusTiming model_timing_copy = {};
    PortTimingRange model_ports_copy[kModelPortEntries] = {};

    // --- creation and wiring ---
    void CreateDevices();
    bool SetError(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    void WritePort(uint16_t port, uint32_t value, int bits);
    // Debugger write into guest memory; device handlers see the current time.
    bool DebugWriteMemory(uint32_t address, const uint8_t* bytes, uint32_t length);
    static void OnFpuError(void* core);
    void OnGuestPortEvent(int kind);
    // A PC key from the key map (key code 1-255).
    void OnPcKey(int key, bool pressed);

    // --- configuration ---
    void CheckConfiguration();
    static void NormalizeConfiguration(MachineConfig* config) { NormalizeMachineConfig(config); }
    int FloppyCmosType(int drive) const;
    bool ConfigurationChanged() const { return MachineConfigNeedsRestart(running_config, pending_config); }
    void ClearOverrides();
    // Check again and take the check over when no restart is needed.
    void RecheckConfiguration();

    // --- power ---
    void PowerOn();
    bool PowerOff();
    void ResetCpu();
    void BuildMachine();
    void ConfigureFirmwareInterface();
    void ApplyClockRate();
    void ApplyTimingModel();

    // --- memory map and CMOS ---
    void MapMemory();
    uint32_t GetLinearVramBase() const;
    void OnMemoryHoleChange(bool enabled);
    static void OnMemoryHoleChangeThunk(void* core, bool enabled);
    void ConfigureCmos();
    int LoadCmosFile(const char* path);

    // --- drives ---
    bool AttachHardDisk(int position, const char* path, bool write_protect, const char* working_copy_path);
    bool AttachHardDiskImage(int position, HardDiskImage* image, bool write_protect, const char* working_copy_path);
    void EjectHardDisk(int position);
    bool DetachHardDisk(int position);
    bool FlushHardDisks();
    FolderDisk* GetFolderDisk(int position) const {
        return position >= 0 && position < 4 ? folder_disks[position] : nullptr;
    }
    HardDiskImage* GetIdeDrive(int position) const;
    bool HasHardDisk() const;
    bool PositionHoldsDisk(int position) const;

    // --- frame loop ---
    int RunFrame(uint32_t* frame_buffer, int16_t* audio_out, int* sample_count, bool shown);
    void RunEventLoop(uint64_t frame_start);
    void RunDueEvents();
    void EndFrame(uint64_t frame_start, int16_t* audio_out, int* sample_count);
    uint32_t FrameTimeCap() const;
    bool CanTakeInterrupt() const;
    void DeliverInterrupt(BusAccessContext* context);
    uint64_t DmaStallDue(uint64_t t) const;
    void TakeDmaStallSteps(uint64_t t);
    void InitContext(BusAccessContext* context) const;

    // --- processor callbacks ---
    static int32_t CatchUpDevices(void* core, BusAccessContext* context, uint32_t from_cycles, uint32_t to_cycles);
    static int32_t CatchUpDevicesDma(void* core, BusAccessContext* context, uint32_t from_cycles, uint32_t to_cycles);
    static void SyncToCpuTime(void* core, BusAccessContext* context);
    static uint32_t PollSkipCycles(void* core, uint16_t port, uint32_t width);
    static uint64_t CyclesToTime(void* core, uint64_t cycles);

    // --- debug run loop (korvane_core_debug.cpp) ---
    // Run-to target of a step over a call or of the debugger's run to cursor:
    // it counts only with the same SS and a stack pointer at or above the one
    // noted (or any stack when the check is off).
    uint8_t run_to_active = 0;
    uint8_t run_to_stack_check = 0;
    uint32_t run_to_address = 0;
    uint16_t run_to_ss = 0;
    uint32_t run_to_sp = 0;
    // The last stop was at this linear PC: its execute breakpoint does not
    // fire again before the machine has moved on.
    uint8_t just_stopped = 0;
    uint8_t stopped_at_run_to = 0;
    uint32_t last_stop_pc = 0;
    // Like RunFrame, but the machine can stop inside the frame at a breakpoint,
    // a run-to target, a break request or the end of a step. Same results.
    int RunFrameDebug(uint32_t* frame_buffer, int16_t* audio_out, int* sample_count, DebugRunRequest* request);
    void RunDebugLoop(uint64_t t0, DebugRunRequest* request);
    bool UpdateDebugBreak(DebugRunRequest* request);
    bool StartRunTo(DebugRunRequest* request, uint32_t address, uint16_t ss, uint32_t sp, bool resume_stepping);
    void BreakNow(DebugRunRequest* request, bool at_breakpoint);
    bool BreakAfterStep(DebugRunRequest* request);
    bool StopOnBreakRequest(DebugRunRequest* request);
    bool CheckExecBreakpoint(bool breakpoints_enabled, bool check_run_to);
    bool NeedsInstructionChecks(const DebugRunRequest* request) const;
    // One debugged instruction with its time, events and interrupt; true when
    // an interrupt was taken after it.
    bool StepOnce(uint64_t t0, DebugRunRequest* request, bool take_interrupt);

    // --- save states (korvane_core_state.cpp) ---
    bool SaveState(std::ostream& out, uint64_t* size_out, bool with_screenshot, bool with_floppy_disks);
    bool SaveStateToFile(const char* path, int slot);
    // Null buffer: stores the size a state would have now. Else *size is the
    // capacity on entry and the bytes written on return.
    bool SaveStateToBuffer(uint8_t* buffer, uint64_t* size);
    // A state that fails a check or cannot be read leaves the machine as it was.
    bool LoadState(std::istream& in);
    bool LoadStateFromFile(const char* path, int slot);
    bool LoadStateFromBuffer(const uint8_t* buffer, uint64_t size);
    bool ReadStateHeader(int slot, const char* path, SaveStateTrailer* out);
    bool ReadStateScreenshot(int slot, const char* path, SaveStateScreenshot* shot);
    std::string GetStateFilePath(const char* path, int slot) const;
    // The state file name for a media path (the rule GetStateFilePath applies).
    static std::string StateFilePathFor(const char* path, int slot, const std::string& media_path);
    void SerializeConfiguration(StateStream& s, MachineConfig& config);
    void SerializeMediaIdentity(StateStream& s, MediaIdentity& identity);

private:
    bool LoadStateBody(std::istream& in);
    void FillMediaIdentity(MediaIdentity* identity) const;
    bool HardDiskFlushFailed(int position);
    bool PathAttachedElsewhere(int position, const std::string& path, bool* writable) const;
    void UpdateIoSwitches();
    bool firmware_logged_ = false;
};
