#pragma once
// The emulated machine: owns every device, creates each once in a fixed order,
// wires them, builds the machine for the chosen model at power-on and runs it
// frame by frame against the one machine clock.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cpu/timing/timing_tables.h"
#include "machine/firmware_set.h"
#include "machine/machine_debugger.h"
#include "machine/machine_drives.h"
#include "machine/machine_model.h"
#include "bus/machine_scheduler.h"
#include "machine/save_state_codec.h"

class SoundSystem;
class HostInput;
class KeyMap;
class KeyboardMapper;
class GamepadInput;
class Media;
class MemoryBus;
class Cpu;
class CpuTiming;
struct CpuArchState;
struct CpuDebugState;
struct CallFrame;
struct CpuRegisterFile;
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
class AtapiCdRom;
class CdAudioControl;
class TraceLogger;
class CpuProfiler;
class MidiRouter;
class MidiSynth;
struct Breakpoint;
struct InterruptBreakpoint;
class FolderDisk;
class FloppyDisk;
class HardDiskImage;
struct WriteBackReport;
struct StateStream;
struct AddressTranslation;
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

// The processor keeps a pointer to the bus context of the run or delivery in
// progress. The machine's contexts live on the stack of its run functions, so
// the pointer is dropped when the context goes out of scope: nothing reads a
// dead frame between runs.
struct CpuContextScope {
    Cpu* cpu;
    ~CpuContextScope();
};

// What one call of the frame loop did. Plain values: the front and the tests
// compare them with the frame counts they keep.
enum FrameResult : int {
    kFrameRan = 0,         // a whole frame ran
    kFrameStopped = 1,     // paused, or stopped inside the frame by the debugger
    kFrameNotRunning = 2,  // nothing ran: off, no firmware, or at a break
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

private:
    // The machine's own parts and the tests reach the devices through
    // KorvaneCoreAccess (machine/korvane_core_access.h); everything else
    // reads them through the const views below and changes the machine
    // through the verbs, so a write from the desktop does not compile.
    friend struct KorvaneCoreAccess;
    friend class SaveStateCodec;
    friend class MachineDrives;

    // Devices, in creation order of ownership; null until CreateDevices.
    SoundSystem* sound = nullptr;
    FirmwareSet* firmware = nullptr;
    HostInput* host_input = nullptr;
    KeyMap* key_map = nullptr;
    KeyboardMapper* keyboard_mapper = nullptr;
    GamepadInput* gamepad_input = nullptr;
    // The three above came from UseInput: not the machine's to delete.
    bool input_handed = false;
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
    CdAudioControl* cd_control = nullptr;  // the drive's way to the player
    FloppyController* floppy = nullptr;
    IdeController* ide = nullptr;
    TraceLogger* trace = nullptr;
    CpuProfiler* profiler = nullptr;

public:
    int32_t machine_settings[kMachineSettingCount];
    int32_t machine_overrides[kMachineSettingCount];
    std::string override_game_name;
    uint8_t overrides_from_game = 0;

    MachineConfig running_config;
    MachineConfig pending_config;
    ConfigurationCheck running_check;
    ConfigurationCheck pending_check;

    // Hard disks per IDE position and the floppy drives' disks.
    MachineDrives drives{*this};
    uint32_t disks_not_restored = 0;
    char error_text[160] = {};
    int32_t boot_device = 0;
    uint8_t boot_menu = 0;
    // The Voodoo draws on render worker threads (setting VoodooThread).
    uint8_t voodoo_thread = 1;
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
    uint64_t time_limit = ~0ull;
    // Set by the host (a signal handler) to end the running frame at the next
    // slice boundary: a frame is not the host's unit of patience.
    const std::atomic<bool>* keep_running = nullptr;
    bool StopRequested() const { return keep_running && !keep_running->load(std::memory_order_relaxed); }
    uint32_t* frame_buffer = nullptr;

    // The e820 table handed to the firmware: 20-byte entries (base, length, type 1).
    uint8_t e820[40] = {};
    uint32_t e820_size = 0;
    // Set by EndFrame when the frame had no picture (640 x 400 black).
    uint8_t frame_blank = 0;
    uint8_t frame_shown = 1;  // the running frame will be shown (not a run-ahead frame)

    // The processor's timing models, and the working copies of the model's
    // timing tables as adjusted for the video card and the network card.
    std::unique_ptr<CpuTiming> cpu_timing;
    MemoryTiming memory_timing_copy = {};
    ModelBusTiming model_timing_copy = {};
    PortTimingRange model_ports_copy[kModelPortEntries] = {};

    // --- creation and wiring ---
    // Before CreateDevices: the key map, its mapper and the gamepad input
    // this machine uses instead of making its own, for a caller whose map
    // must outlive the machine (the front keeps the user's layers across
    // machines). The caller keeps them; the machine wires them to itself
    // and unwires them when it goes.
    void UseInput(KeyMap* map, KeyboardMapper* mapper, GamepadInput* gamepad);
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
    // A PC key from the key map, the typing queue or a tool (key code 1-255);
    // false when a press had no make code and nothing was sent.
    bool OnPcKey(int key, bool pressed);
    // A PC key a gamepad control holds (1-255), pressed through the key map
    // as the host key whose built-in binding it is.
    void OnGamepadKey(int key, bool pressed);

    // --- the front's and the tools' verbs: everything that changes the
    // machine from outside goes through these ---
    void SetPowered(bool on) { powered = on ? 1 : 0; }
    void SetPaused(bool on) { paused = on ? 1 : 0; }
    // The host's flag that, once cleared, ends the running frame at the next
    // slice boundary (null: nothing to watch). The flag outlives the watch.
    void SetKeepRunning(const std::atomic<bool>* flag) { keep_running = flag; }
    void SetMachineSetting(int index, int32_t value);
    // Turbo of the settings, of a game's override when it has one, and of the
    // running and pending configuration; the clock follows at once.
    void SetTurbo(bool on);
    // Switches the processor's recompiler on or off (the Dynarec setting);
    // answers whether it is on.
    bool SetDynarec(bool on);
    // The network card's station address for the next power-on, from a fresh
    // random value (the low 16 bits become the last two bytes).
    void SetNetworkMac(uint32_t random);
    // Frames between the network card's link and whatever joins machines:
    // the oldest frame the card sent (false when none, or while run-ahead
    // frames are emulated), and a frame delivered to the card (false when
    // the machine has no card or the length is not an Ethernet frame's).
    bool TakeSentFrame(uint8_t* frame, uint32_t* length);
    bool DeliverFrame(const uint8_t* frame, uint32_t length);
    // Serial-link events of the COM ports' cables and modems (kind as
    // SerialLinkKind; `data` holds 1024 bytes): the oldest one the machine
    // sent, and one delivered to it. False while run-ahead frames run.
    bool TakeSerialEvent(uint8_t* port, uint8_t* kind, uint8_t* partner, uint8_t* data, uint32_t* length);
    bool DeliverSerialEvent(uint8_t port, uint8_t kind, uint8_t partner, const uint8_t* data, uint32_t length);
    // A COM port carries a null-modem cable or a modem.
    bool SerialLinked() const;
    // The machine's mailbox for the network session, which moves frames and
    // serial-link events between machines; null while run-ahead frames run.
    // The mailbox is the front's own object, not a device: the card and the
    // COM ports take from it only at their own times, so the session writing
    // into it changes nothing the guest sees outside the machine's order.
    NetLink* SessionLink();
    // Run-ahead frames are thrown away later: while set, the card neither
    // sends nor takes frames, so nothing is lost or sent twice.
    void SetNetSpeculative(bool on);
    // The host refused the recompiler executable memory.
    bool DynarecUnavailable() const;
    // A one-shot boot choice for the next power-on.
    void SetBootDevice(int32_t device) { boot_device = device; }
    // The firmware's boot menu (Esc at boot) from the next start on.
    void SetBootMenu(bool on) { boot_menu = on ? 1 : 0; }
    // The Voodoo's render workers on or off, at once for a fitted board.
    void SetVoodooThread(bool on);
    // The profiler window or tool wants profiling; it collects in frames the debugger runs.
    void SetProfilerEnabled(bool on);
    // Charges the time so far, then empties the profile.
    void ResetProfiler();
    // Charges the time up to now, so a reader sees the current totals.
    void ChargeProfiler();
    const CpuProfiler* ProfilerView() const { return profiler; }
    // Checks the configuration again and, when nothing in it needs a restart,
    // runs with it at once.
    void AdoptConfigurationUnlessRestart();
    // The CMOS bytes now in the clock are the ones last saved to the file.
    void KeepCmosCopy();
    void SetJoystickKind(int32_t kind);
    // The CGA's monitor: 0 Auto, 1 RGB, 2 composite; taken at the next frame start.
    void SetCgaOutput(int32_t output);
    // One output pixel per guest pixel (as shaders expect), from the next frame on.
    void SetNativeResolution(bool on);
    // Relative host mouse motion, added to what the next frame takes.
    void AddMouseMotion(int dx, int dy);
    // Mouse buttons and joystick driven by the MCP tools.
    void SetToolMouseButtons(uint8_t buttons);
    // The host mouse's buttons (bit 0 left, 1 right, 2 middle).
    void SetHostMouseButtons(uint8_t buttons);
    // Host gamepad 1 as the game-port joystick: four signed axes, buttons 1-4.
    void SetGamepadJoystick(const int16_t axes[4], uint8_t buttons);
    // Drops host mouse motion not yet taken by a frame.
    void ClearMouseMotion();
    void SetToolJoystick(const uint16_t axes[4], uint8_t buttons_a, uint8_t buttons_b, bool drives_axes,
                         uint8_t hat = 0);
    // Floppy drives 0 and 1. A failed insert leaves the drive as it was.
    bool InsertFloppy(int drive, const uint8_t* bytes, size_t length, bool write_protect, uint32_t crc,
                      const uint8_t* source, size_t source_length) {
        NoteUserAction();
        return drives.InsertFloppy(drive, bytes, length, write_protect, crc, source, source_length);
    }
    void EjectFloppy(int drive) { drives.EjectFloppy(drive); }
    void SetFloppyWriteProtect(int drive, bool on) { drives.SetFloppyWriteProtect(drive, on); }
    // The disk's changes were written out.
    void MarkFloppySaved(int drive) { drives.MarkFloppySaved(drive); }
    void SwapFloppies() { drives.SwapFloppies(); }
    // Speculative frames: every attached hard disk keeps their writes in a
    // layer of its own. False (and no layer anywhere) when a disk cannot.
    bool BeginDiskSpeculation();
    // Drops the layers: the disks are as before the speculative frames.
    void EndDiskSpeculation();
    // The MIDI router's queueing mode (MidiQueueMode); -1 without a router.
    int32_t MidiQueueMode() const;
    void SetMidiQueueMode(int32_t mode);
    // Write tracking of guest RAM for rewind snapshots (off clears the marks).
    void SetRewindTracking(bool on);
    // Forgets the RAM pages marked written since the last snapshot; from now
    // on the marks cover every change (the bus's baseline is valid).
    void ClearRewindMarks();
    // Debugger writes into a memory region by its id (ROM and read-only
    // regions refuse); all or nothing.
    bool DebugWriteRegion(int32_t region_id, uint32_t offset, const uint8_t* bytes, uint32_t length);
    // The debugger's register edit: the edited copy is written back whole,
    // then the mode, the cached state, the TLB and the timing are derived
    // again. When EIP or CS moved, a recorded breakpoint stop no longer
    // applies and is dropped. Returns whether EIP or CS changed.
    bool CommitCpuRegisters(const CpuRegisterFile& edited);
    // The debugger's FPU edit: registers, words and pointers of the edited
    // copy; the unit's type stays. False without an FPU.
    bool CommitFpuState(const Fpu& edited);
    // The 486 cache test registers TR3-TR5 (index 0-2), stored as they are.
    void SetCpuCacheTestRegister(int index, uint32_t value);
    // The debugger's call stack put back whole (a rewind to an older state).
    void SetCallStack(const std::vector<CallFrame>& frames);
    // Debugger reads that walk the page tables or decode regions.
    bool PeekLinear(uint32_t linear, uint8_t* byte);
    bool PeekTranslate(uint32_t linear, uint32_t* physical);
    bool PeekPhysical(uint32_t address, uint8_t* byte);
    // One byte of a region by its id, where it reads without side effects.
    bool PeekRegion(int32_t region_id, uint32_t offset, uint8_t* byte);
    // One port's passive read: status bits do not clear and FIFOs do not
    // advance. False for a port nothing answers (it reads 0xFF then).
    bool PeekPort(uint32_t port, uint8_t* byte);
    bool ResolveCpuAddress(int segment, uint32_t offset, AddressTranslation* out);
    // A linear address through the page tables, with the entries' rights.
    bool ResolveLinearAddress(uint32_t linear, AddressTranslation* out);

    // Read-only views of the devices for the front, the tools and the
    // debugger windows; null while a device does not exist.
    const Cpu* CpuView() const { return cpu; }
    // The processor's architectural state and its debug state alone, for the
    // readers that need nothing else of it (and so need not see the class).
    const CpuArchState* CpuStateView() const;
    const CpuDebugState* CpuDebugView() const;
    const Fpu* FpuView() const { return fpu; }
    const MemoryBus* MemoryView() const { return memory; }
    const VideoCard* VideoView() const { return video; }
    const FloppyController* FloppyView() const { return floppy; }
    const FloppyDisk* FloppyDiskView(int drive) const;
    const IdeController* IdeView() const { return ide; }
    const Media* MediaView() const { return media; }
    const CdRomMedia* CdRomMediaView() const { return cdrom_media; }
    const Keyboard* KeyboardView() const { return keyboard; }
    const KeyboardController* KbcView() const { return kbc; }
    const Mouse* MouseView() const { return mouse; }
    const SerialPorts* SerialView() const { return serial; }
    const ParallelPort* ParallelView() const { return parallel; }
    const Ne2000* Ne2000View() const { return ne2000; }
    const NetLink* NetLinkView() const { return net_link; }
    const Joystick* JoystickView() const { return joystick; }
    const HostInput* HostInputView() const { return host_input; }
    const SystemBoard* BoardView() const { return board; }
    const MachineScheduler* SchedulerView() const { return scheduler; }
    const GuestPort* GuestPortView() const { return guest_port; }
    // The command line the debug tool asks the host for (guest-port command 6).
    void SetGuestCommand(const std::string& text);
    // The launch target the firmware interface hands to KRVRUN.COM from the
    // next power-on ("opt/korvane/target"); -1 leaves the file out.
    void SetBootTarget(int target) { boot_target = target; }
    const BiosDebugConsole* BiosConsoleView() const { return bios_debug_console; }
    const FirmwareSet* FirmwareView() const { return firmware; }
    const Rtc* RtcView() const { return rtc; }
    const Pic* PicView() const { return pic; }
    const Pit* PitView() const { return pit; }
    const Dma* DmaView() const { return dma; }
    const SoundSystem* SoundView() const { return sound; }
    const IoBus* IoView() const { return io; }
    const FwCfg* FwCfgView() const { return fw_cfg; }
    const CdAudioPlayer* CdAudioView() const { return cd_audio; }
    const TraceLogger* TraceView() const { return trace; }
    // The debugger's trace tools set up the machine's logger (its ring,
    // categories and filters): it records the machine and does not run it.
    TraceLogger* TraceControl() { return trace; }
    const PciBus* PciView() const { return pci; }

    // --- the front's verbs for the host side of the devices ---
    // The mixer's volume per source (up to eight, 0-1) and the mute of all
    // sound (the Audio Enable setting).
    void SetMixerVolumes(const float* volumes, int count, bool mute_all);
    // VGM capture of the FM chips: starts from the chips' present registers;
    // false while off, without FM chips or when the file cannot be made.
    // Stopping when nothing records succeeds.
    bool StartVgmRecording(const char* path, const char* title);
    bool StopVgmRecording();
    bool VgmRecording() const;
    // Whether a CD image is read whole into memory when loaded.
    void SetCdPreload(bool on);
    // The folder where media jobs unpack archives (at most 4095 bytes kept).
    void SetMediaTempFolder(const std::string& folder);
    // The MIDI output's ends: the router whose queue the front plays on the
    // chosen output, and the synthesizer it loads banks into. Null without
    // a sound system. Both are the front's own objects on the host side of
    // the MPU-401: the guest only ever sends into them, so choosing an output
    // or loading a bank changes no state the guest can read back.
    MidiRouter* MidiOutputRouter();
    MidiSynth* MidiOutputSynth();
    // The launch target of a restart in place: kept for the next power-on and
    // written into the firmware interface's file now.
    void SetBootTargetNow(int target);
    // A port's value without side effects at the current time; false when
    // nothing answers there.
    bool PeekPort(uint16_t port, uint8_t* byte);
    // The processor builds its per-instruction debug checks again (after the
    // trace logger's filters or the debugger's switches changed).
    void RefreshDebugChecks();
    // The debugger's breakpoint set as a whole (a loaded debug settings file).
    void ReplaceBreakpoints(std::vector<Breakpoint> breakpoints, std::vector<InterruptBreakpoint> interrupts,
                            uint16_t irq_mask, uint16_t irq_disabled);
    // Every breakpoint, interrupt and IRQ break gone, with a run-to target and
    // a hit still waiting to stop the machine.
    void ClearAllBreakpoints();
    // The disassembler decodes, labels and clears its cache through the
    // processor's const view (CpuView): its cache is not the processor's
    // state. Registers change through CommitCpuRegisters.
    // A register by the name the debugger's expressions use (EAX, AX, AL,
    // CR0, ...); false for an unknown name or without a processor.
    bool FindCpuRegister(const char* name, uint32_t* value);

    // --- the debugger's verbs (korvane_core_debug.cpp) ---
    void DebugReset() { debugger.Reset(); }
    void DebugSetRunState(EmuDebugRunState state) { debugger.SetRunState(state); }
    void DebugEnterBreak() { debugger.EnterBreak(); }
    void DebugContinue();
    // At a break: the instruction the machine stands on runs once before its
    // breakpoint can stop it again.
    void DebugLeaveBreakHere();
    // Continue from where the machine stands, past its breakpoint once.
    void DebugResume();
    void DebugBreak();
    // A break that also drops a step or run-to target in progress.
    void DebugPause();
    void DebugStepFrame() { DebugRunFrames(1); }
    void DebugRunFrames(int count);
    // A fresh step into or over the instruction the machine stands on.
    void DebugStep(bool over);
    // Runs to the return address of the innermost call frame; with an empty
    // call stack it steps one instruction instead and returns false.
    bool DebugStepOut();
    void DebugRunTo(uint32_t linear);
    // Breakpoints, as the processor keeps them; each keeps its checks in step.
    // The add verbs refuse what the processor refuses (false, nothing changed).
    bool AddBreakpoint(uint32_t start, uint32_t end, uint8_t access, uint8_t space);
    bool RemoveBreakpoint(uint32_t start, uint32_t end, uint8_t access, uint8_t space);
    // Sets the flag of every breakpoint with these values; false when none has them.
    bool SetBreakpointEnabled(uint32_t start, uint32_t end, uint8_t access, uint8_t space, bool enabled);
    // Read and write of a data breakpoint changed in place (its place in
    // the list kept); false when none has these values, for an execute
    // breakpoint, or for an access that is neither read nor write.
    bool SetBreakpointAccess(uint32_t start, uint32_t end, uint8_t access, uint8_t space, uint8_t new_access);
    bool AddInterruptBreakpoint(uint8_t vector, uint8_t source);
    bool RemoveInterruptBreakpoint(uint8_t vector, uint8_t source);
    bool SetInterruptBreakpointEnabled(uint8_t vector, uint8_t source, bool enabled);
    // IRQ breaks: a line set in the mask, and switched off while disabled.
    void SetIrqBreak(int line);
    bool RemoveIrqBreak(int line);
    bool SetIrqBreakEnabled(int line, bool enabled);
    // Every breakpoint off for now, each keeping its own enabled flag.
    void SetBreakpointsDisabled(bool disabled) { debugger.breakpoints_disabled = disabled; }
    // One frame under the debugger's run state: runs unless at a break or
    // paused, and moves the run state on. The result of RunFrameDebug, or
    // kFrameNotRunning when nothing ran.
    FrameResult RunDebuggerFrame(uint32_t* frame_buffer, int16_t* audio_out, int* sample_count);

    // --- configuration ---
    void CheckConfiguration();
    static void NormalizeConfiguration(MachineConfig* config) { NormalizeMachineConfig(config); }
    int FloppyCmosType(int drive) const;
    bool ConfigurationChanged() const { return MachineConfigNeedsRestart(running_config, pending_config); }
    // What the user should know about the running machine: the notes of its
    // configuration check (a card or socket the model lacks, a changed RAM
    // size, shared ports), then a video BIOS this build does not carry.
    std::vector<std::string> MachineWarnings() const;
    void ClearOverrides();
    // An open game's machine values (23, in the settings' order, -1 where the
    // game sets none) and its name, in force from the next check.
    void SetGameOverrides(const int32_t* values, const std::string& game_name);
    // Check again and take the check over when no restart is needed.
    void RecheckConfiguration();

    // --- power ---
    void PowerOn();
    bool PowerOff();
    // True once after the guest switched the machine off through the board
    // (the request is cleared).
    bool TakePowerOffRequest();
    void ResetCpu();
    // A guest whose processor shuts down (a triple fault) and resets into the
    // same failure over and over, for example a program that needs CPUID on a
    // processor without it, shows nothing but a restarting machine: after
    // kShutdownLoopCount shutdowns within kShutdownLoopSeconds of emulated
    // time, with no key pressed and no medium changed between them, the loop
    // is logged once with the exception that started the last shutdown, and
    // its text kept until power-on. The window is wide enough for a program
    // that runs for seconds before it fails (a memory tester's start-up).
    static constexpr uint32_t kShutdownLoopCount = 3;
    static constexpr uint64_t kShutdownLoopSeconds = 60;
    // A key press or a medium change: the user is doing something, so the
    // shutdowns before it count no more.
    void NoteUserAction() { shutdown_resets = 0; }
    uint64_t shutdown_times[kShutdownLoopCount] = {};
    uint32_t shutdown_resets = 0;
    std::string shutdown_loop_text;
    void NoteShutdownReset();
    bool ShutdownWasAskedFor() const;
    void BuildMachine();
    void ConfigureFirmwareInterface();
    // The emulator front's program switches: the guest tool ports 0x520 and
    // 0x521, the port E9h console and the XCHG BX,BX breakpoint. The firmware
    // interface and the answering ports are rebuilt only when one changed.
    void SetProgramSwitches(bool tool_ports, bool e9_console, bool magic);
    void ApplyClockRate();
    void ApplyTimingModel();

    // --- memory map and CMOS ---
    void MapMemory();
    uint32_t GetLinearVramBase() const;
    void OnMemoryHoleChange(bool enabled);
    static void OnMemoryHoleChangeThunk(void* core, bool enabled);
    void ConfigureCmos();
    int LoadCmosFile(const char* path);

    // --- CD-ROM (korvane_core_drives.cpp) ---
    // Takes the disc out of the drive, loads the media and, when it is a
    // disc, puts it into the drive at the current machine time.
    bool InsertCdRom(const char* path, const char* volume_id);
    bool InsertPhysicalCdRom(const char* device_id);
    // Takes the disc out of the drive and empties the media.
    void EjectCdRom();
    // The ATAPI drive when the configuration fits one, else null. A view:
    // the disc and the tray change through the verbs around it.
    const AtapiCdRom* CdRomDriveView() const;
    // Connects the drive to the sound system's CD player, and points the
    // player at the disc in the drive (after every disc change and load).
    void WireCdAudio();
    void RebindCdAudio();
    // Closes the drive's tray (a loaded disc spins up).
    void CloseCdRomTray();

    // --- drives (MachineDrives in korvane_core_drives.cpp) ---
    bool AttachHardDisk(int position, const char* path, bool write_protect, const char* working_copy_path) {
        return drives.AttachHardDisk(position, path, write_protect, working_copy_path);
    }
    bool AttachHardDiskImage(int position, HardDiskImage* image, bool write_protect, const char* working_copy_path) {
        return drives.AttachHardDiskImage(position, image, write_protect, working_copy_path);
    }
    bool AttachFolderDisk(int position, FolderDisk* disk) { return drives.AttachFolderDisk(position, disk); }
    bool InsertFolderDisk(int position, FolderDisk* disk) { return drives.InsertFolderDisk(position, disk); }
    WriteBackReport* TakeWriteBackReport(int position) { return drives.TakeWriteBackReport(position); }
    void EjectHardDisk(int position) { drives.EjectHardDisk(position); }
    bool DetachHardDisk(int position) { return drives.DetachHardDisk(position); }
    bool FlushHardDisk(int position) { return drives.FlushHardDisk(position); }
    bool FlushHardDisks() { return drives.FlushHardDisks(); }
    FolderDisk* GetFolderDisk(int position) const { return drives.GetFolderDisk(position); }
    HardDiskImage* GetIdeDrive(int position) const { return drives.GetIdeDrive(position); }
    const HardDiskImage* IdeDriveView(int position) const { return drives.GetIdeDrive(position); }
    bool HasHardDisk() const { return drives.HasHardDisk(); }
    bool PositionHoldsDisk(int position) const { return drives.PositionHoldsDisk(position); }
    bool ReadHardDiskSector(int position, uint32_t lba, uint8_t* sector) {
        return drives.ReadHardDiskSector(position, lba, sector);
    }

    // --- sound: the debugger's mutes leave a source or an FM channel out of the
    // mix; the devices run on unchanged ---
    void SetSoundSourceMute(int source, bool mute);
    bool SetFmChannelMute(int chip, int channel, bool mute);
    // The FM chips keep a ring of each channel's output for the debugger's
    // scopes and meters only while one looks at them.
    void SetOplScopeCapture(bool on);
    // The UltraSound's sample memory as a rewind region ("GUS DRAM": 1 MB in
    // 256 pages of 4 KB, each flagged when written since the last take).
    // False, null or 0 without the card.
    bool SetGusDramTracking(bool on);
    const uint8_t* GusDram() const;
    // Copies the 256 page flags into `flags` and clears them; the count set.
    int TakeGusDramDirtyPages(uint8_t* flags);
    bool WriteGusDramPage(int page, const uint8_t* bytes);

    // --- frame loop ---
    // The front wrote the frame buffer itself (cleared it, drew over it): the
    // video card no longer trusts what it last put there.
    void FrameBufferOverwritten();
    FrameResult RunFrame(uint32_t* frame_buffer, int16_t* audio_out, int* sample_count, bool shown);
    // The start both frames share, the ordinary and the debugger's:
    // kFrameRan when the frame may run, else the result it ends with.
    FrameResult StartFrame(uint32_t* frame_buffer, int* sample_count, bool shown, bool debugger);
    void RunEventLoop(uint64_t frame_start);
    void RunDueEvents();
    void EndFrame(uint64_t frame_start, int16_t* audio_out, int* sample_count);
    uint32_t FrameTimeCap() const;
    uint32_t IdleReach(uint64_t frame_end, uint32_t budget) const;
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
    // The debugger's run, step and break state.
    MachineDebugger debugger;
    // A guest tool asked for a stop (a break, or a run-to target) in the
    // middle of a slice: the frame loop leaves its whole-slice run so that
    // the debug loop takes the stop there.
    uint8_t guest_stop_in_slice = 0;
    // Like RunFrame, but the machine can stop inside the frame at a breakpoint,
    // a run-to target, a break request or the end of a step. Same results.
    FrameResult RunFrameDebug(uint32_t* frame_buffer, int16_t* audio_out, int* sample_count, DebugRunRequest* request);
    void RunDebugLoop(uint64_t t0, DebugRunRequest* request);
    bool UpdateDebugBreak(DebugRunRequest* request);
    bool StartRunTo(DebugRunRequest* request, uint32_t address, uint16_t ss, uint32_t sp, bool resume_stepping);
    void BreakNow(DebugRunRequest* request, bool at_breakpoint);
    bool BreakAfterStep(DebugRunRequest* request);
    bool StopOnBreakRequest(DebugRunRequest* request);
    bool CheckExecBreakpoint(bool breakpoints_enabled, bool check_run_to);
    // Only execute breakpoints that the filter covers call for checks: the
    // machine may run whole slices that stop at the filter's addresses.
    bool ExecFilterAlone(const DebugRunRequest* request) const;
    bool NeedsInstructionChecks(const DebugRunRequest* request) const;
    // One debugged instruction with its time, events and interrupt; true when
    // an interrupt was taken after it.
    bool StepOnce(uint64_t t0, DebugRunRequest* request, bool take_interrupt);

    // --- save states (the codec in korvane_core_state.cpp) ---
    SaveStateCodec& StateCodec() { return state_codec_; }
    bool SaveState(std::ostream& out, uint64_t* size_out, bool with_screenshot, bool with_floppy_disks) {
        return state_codec_.Save(out, size_out, with_screenshot, with_floppy_disks);
    }
    bool SaveStateToFile(const char* path, int slot) { return state_codec_.SaveToFile(path, slot); }
    // Null buffer: stores the size a state would have now. Else *size is the
    // capacity on entry and the bytes written on return.
    bool SaveStateToBuffer(uint8_t* buffer, uint64_t* size) { return state_codec_.SaveToBuffer(buffer, size); }
    // A state that fails a check or cannot be read leaves the machine as it was.
    bool LoadState(std::istream& in) { return state_codec_.Load(in); }
    bool LoadStateFromFile(const char* path, int slot) { return state_codec_.LoadFromFile(path, slot); }
    bool LoadStateFromBuffer(const uint8_t* buffer, uint64_t size, bool rollback = true) {
        return state_codec_.LoadFromBuffer(buffer, size, rollback);
    }
    // Run-ahead's own state buffer (see SaveStateCodec::SaveToReusedBuffer).
    bool SaveStateToReusedBuffer(uint8_t* buffer, uint64_t* size) {
        return state_codec_.SaveToReusedBuffer(buffer, size);
    }
    bool LoadStateFromReusedBuffer(const uint8_t* buffer, uint64_t size) {
        return state_codec_.LoadFromReusedBuffer(buffer, size);
    }
    void ForgetReusedStateBuffer() { state_codec_.ForgetReusedBuffer(); }
    bool ReadStateHeader(int slot, const char* path, SaveStateTrailer* out) const {
        return state_codec_.ReadHeader(slot, path, out);
    }
    bool ReadStateScreenshot(int slot, const char* path, SaveStateScreenshot* shot) const {
        return state_codec_.ReadScreenshot(slot, path, shot);
    }
    std::string GetStateFilePath(const char* path, int slot) const;
    // The state file name for a media path (the rule GetStateFilePath applies).
    static std::string StateFilePathFor(const char* path, int slot, const std::string& media_path);
    static void SerializeConfiguration(StateStream& s, MachineConfig& config) {
        SaveStateCodec::SerializeConfiguration(s, config);
    }
    static void SerializeMediaIdentity(StateStream& s, MediaIdentity& identity) {
        SaveStateCodec::SerializeMediaIdentity(s, identity);
    }

private:
    SaveStateCodec state_codec_{*this};
    void UpdateIoSwitches();
    bool firmware_logged_ = false;
};
