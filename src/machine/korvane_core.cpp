/*
 * Owns one emulated PC: it creates the processor, memory bus, devices and firmware set, connects
 * them by plain pointers and frees them at the end. Settings and overrides pass through
 * CheckConfiguration into pending_config; BuildMachine makes that the running_config and sets up
 * the devices from it. PowerOn ties the steps together in a fixed order: drive changes, firmware
 * choice, BuildMachine, device resets, CMOS, memory map and timing. The other methods let the host
 * reach the machine for input, debugging, network, sound and media, and many test their device
 * pointer first, so that a call before CreateDevices does nothing or reports failure.
 */
#include "machine/korvane_core.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "audio/cd_audio_player.h"
#include "audio/opl3.h"
#include "audio/midi_router.h"
#include "audio/sound_system.h"
#include "audio/ultrasound.h"
#include "cpu/cpu.h"
#include "cpu/timing/cpu_timing.h"
#include "cpu/disassembler.h"
#include "cpu/x87/fpu.h"
#include "machine/cpu_profiler.h"
#include "devices/dma.h"
#include "devices/floppy_controller.h"
#include "devices/fw_cfg.h"
#include "devices/gamepad_input.h"
#include "devices/guest_port.h"
#include "devices/key_map.h"
#include "devices/keyboard_mapper.h"
#include "devices/keyboard.h"
#include "devices/joystick.h"
#include "devices/mouse.h"
#include "devices/ne2000.h"
#include "devices/net_link.h"
#include "devices/parallel_port.h"
#include "devices/serial_ports.h"
#include "devices/keyboard_controller.h"
#include "devices/pci_bus.h"
#include "cdrom/cdrom_media.h"
#include "devices/ide_controller.h"
#include "media/media.h"
#include "devices/pic.h"
#include "devices/pit.h"
#include "devices/rtc.h"
#include "devices/system_board.h"
#include "drive/floppy_disk.h"
#include "drive/hard_disk_image.h"
#include "devices/host_input.h"
#include "bus/io_bus.h"
#include "base/log.h"
#include "korvane_version.h"
#include "bus/memory_bus.h"
#include "trace/trace_logger.h"
#include "video/video_card.h"
#include "video/voodoo.h"

// A value of -1 marks a setting or override as not given; the model alone gets a real default. The
// check runs at once and its result is copied, so the running and pending configurations agree
// before a device exists.
KorvaneCore::KorvaneCore() : cpu_timing(std::make_unique<CpuTiming>()) {
    for (int i = 0; i < kMachineSettingCount; ++i) {
        machine_settings[i] = -1;
        machine_overrides[i] = -1;
    }
    machine_settings[kSetModel] = kDefaultMachineModel;
    CheckConfiguration();
    running_config = pending_config;
    running_check = pending_check;
}

// Deleting a null pointer does nothing, so a core whose CreateDevices never ran goes through the
// same path. Each pointer is cleared right after its delete, so a callback into the core from a
// later destructor finds null instead of a freed object.
KorvaneCore::~KorvaneCore() {
    delete sound;
    sound = nullptr;
    delete cd_audio;
    cd_audio = nullptr;
    delete cd_control;
    cd_control = nullptr;
    delete host_input;
    host_input = nullptr;
    // input_handed says that UseInput supplied these three objects and their owner frees them. The
    // links back are cut only where user still names this core: another machine may have taken
    // over the same key map in the meantime, and its callback has to survive.
    if (input_handed) {
        // The caller's objects stay; they press nothing of this machine's.
        if (key_map && key_map->user == this) {
            key_map->callback = nullptr;
            key_map->user = nullptr;
        }
        if (gamepad_input && gamepad_input->user == this) {
            gamepad_input->callback = nullptr;
            gamepad_input->user = nullptr;
            gamepad_input->host_input = nullptr;
        }
    } else {
        delete keyboard_mapper;
        delete gamepad_input;
        delete key_map;
    }
    keyboard_mapper = nullptr;
    gamepad_input = nullptr;
    key_map = nullptr;
    delete cpu;
    cpu = nullptr;
    delete fpu;
    fpu = nullptr;
    delete io;
    io = nullptr;
    delete pic;
    pic = nullptr;
    delete pit;
    pit = nullptr;
    delete dma;
    dma = nullptr;
    delete board;
    board = nullptr;
    delete kbc;
    kbc = nullptr;
    delete keyboard;
    keyboard = nullptr;
    delete mouse;
    mouse = nullptr;
    delete serial;
    serial = nullptr;
    delete parallel;
    parallel = nullptr;
    delete ne2000;
    ne2000 = nullptr;
    delete net_link;
    net_link = nullptr;
    delete joystick;
    joystick = nullptr;
    delete pci_isa_bridge;
    pci_isa_bridge = nullptr;
    delete pci_host_bridge;
    pci_host_bridge = nullptr;
    delete pci;
    pci = nullptr;
    delete rtc;
    rtc = nullptr;
    delete fw_cfg;
    fw_cfg = nullptr;
    delete bios_debug_console;
    bios_debug_console = nullptr;
    delete guest_port;
    guest_port = nullptr;
    delete scheduler;
    scheduler = nullptr;
    // The core made the 6845 and the Voodoo and hung them on the card, so it deletes them itself,
    // before their pointers vanish with the card.
    if (video) {
        delete video->crtc6845;
        delete video->voodoo;
    }
    delete video;
    video = nullptr;
    delete floppy;
    floppy = nullptr;
    drives.ReleaseAll();
    delete ide;
    ide = nullptr;
    delete media;
    media = nullptr;
    delete cdrom_media;
    cdrom_media = nullptr;
    delete trace;
    trace = nullptr;
    delete profiler;
    profiler = nullptr;
    delete memory;
    memory = nullptr;
    delete firmware;
    firmware = nullptr;
}

// The processor gets this as a plain function with the core as its context. The error is passed to
// the board, which raises it as an interrupt.
void KorvaneCore::OnFpuError(void* core) {
    auto* k = static_cast<KorvaneCore*>(core);
    if (k->board) k->board->RaiseFpuIrq();
}

void KorvaneCore::OnMemoryHoleChangeThunk(void* core, bool enabled) {
    static_cast<KorvaneCore*>(core)->OnMemoryHoleChange(enabled);
}

namespace {
// The host bridge reports both the new and the previous state. Only a real change is passed on, so
// a guest rewriting the same register value causes no work.
void MemoryHoleChanged(void* core, bool hole_on, bool hole_was_on) {
    if (hole_on != hole_was_on) static_cast<KorvaneCore*>(core)->OnMemoryHoleChange(hole_on);
}
void OnGuestPortEventThunk(void* core, int kind) { static_cast<KorvaneCore*>(core)->OnGuestPortEvent(kind); }
void OnPcKeyThunk(void* core, int key, bool down) { static_cast<KorvaneCore*>(core)->OnPcKey(key, down); }
void OnGamepadKeyThunk(void* core, int key, bool down) { static_cast<KorvaneCore*>(core)->OnGamepadKey(key, down); }
}  // namespace

// Kind 4 always stops the machine, kind 2 only with bit 1 of start_flags set and kind 1 only with
// bit 0 set, so start_flags of 3 stops on both of them. Any other kind leaves the slice running.
void KorvaneCore::OnGuestPortEvent(int kind) {
    if (!cpu || !guest_port) return;
    bool stop = false;
    // A guest tool's break request, and a 32-bit program's request to stop
    // where it reports its base, stop in the debugger right after the report.
    if (kind == 4 || (kind == 2 && (guest_port->start_flags & 2))) {
        cpu->TriggerMagicBreakpoint(2);
        stop = true;
    }
    // A program asked to stop at its first instruction: the debug tool jumps
    // there a few instructions after this report, so the run-to target is
    // armed now.
    if (kind == 1 && (guest_port->start_flags & 1)) {
        // Segment times 16 plus offset gives the linear address: an entry at 1234h:0010h arms the
        // stop at 12350h.
        debugger.SetRunTo(static_cast<uint32_t>(guest_port->entry_cs) * 16 + guest_port->entry_ip, 0, 0, false);
        stop = true;
    }
    // The current slice ends after this instruction for the loop to take it.
    if (stop) {
        guest_stop_in_slice = 1;
        cpu->step_stop = 1;
        if (cpu->bus_context) cpu->bus_context->recheck = 1;
    }
}

// Takes all three objects or none, and only while the core has none yet, so it has to be called
// before CreateDevices, which fills each empty pointer with an object of its own. A second call or
// a null argument changes nothing.
void KorvaneCore::UseInput(KeyMap* map, KeyboardMapper* mapper, GamepadInput* gamepad) {
    if (key_map || keyboard_mapper || gamepad_input || !map || !mapper || !gamepad) return;
    key_map = map;
    keyboard_mapper = mapper;
    gamepad_input = gamepad;
    input_handed = true;
}

// The key goes to the key map instead of straight to the keyboard; CreateDevices sets the key
// map's callback to lead to OnPcKey. Key 0 and numbers above 255 are dropped.
void KorvaneCore::OnGamepadKey(int key, bool pressed) {
    if (!key_map || key < 1 || key > 255) return;
    if (pressed)
        key_map->PressGamepadKey(key);
    else
        key_map->ReleaseGamepadKey(key);
}

// False means that the devices do not exist yet or that the keyboard did not take the press. A
// release reports true once the devices exist, because KeyUp gives no answer.
bool KorvaneCore::OnPcKey(int key, bool pressed) {
    if (!kbc || !keyboard || !scheduler) return false;
    if (pressed) NoteUserAction();
    uint64_t now = scheduler->now;
    // The controller is first brought up to the present, so that what was due before the key
    // happens before it. After the key its next event is scheduled again, since the key may have
    // given it something new to send.
    kbc->RunUntil(now);
    bool sent = true;
    if (!pressed)
        keyboard->KeyUp(key, now);
    else
        sent = keyboard->KeyDown(key, now);
    kbc->ScheduleNextEvent();
    return sent;
}

void KorvaneCore::SetMachineSetting(int index, int32_t value) {
    if (index >= 0 && index < kMachineSettingCount) machine_settings[index] = value;
}

// Works on a running machine without a power cycle. Both configurations are written, so turbo does
// not count as a change still waiting for a restart. An override is changed only if one is set; a
// value of -1 stays, and the plain setting goes on deciding.
void KorvaneCore::SetTurbo(bool on) {
    const int32_t value = on ? 1 : 0;
    machine_settings[kSetTurbo] = value;
    if (machine_overrides[kSetTurbo] >= 0) machine_overrides[kSetTurbo] = value;
    running_config.turbo = static_cast<uint8_t>(value);
    pending_config.turbo = static_cast<uint8_t>(value);
    ApplyClockRate();
    ApplyTimingModel();
}

void KorvaneCore::KeepCmosCopy() {
    if (rtc) std::memcpy(cmos_copy, rtc->cmos, sizeof cmos_copy);
}

void KorvaneCore::SetNativeResolution(bool on) {
    if (video) video->native_resolution = on ? 1 : 0;
}

void KorvaneCore::SetJoystickKind(int32_t kind) {
    if (host_input) host_input->SetJoystickKind(kind);
}

void KorvaneCore::AddMouseMotion(int dx, int dy) {
    if (host_input) host_input->AddMotion(dx, dy);
}

// The tool's buttons and the host's have separate fields, so neither setter overwrites what the
// other one holds. UpdateMouseButtons has to follow each change for it to reach the mouse.
void KorvaneCore::SetToolMouseButtons(uint8_t buttons) {
    if (!host_input) return;
    host_input->tool_mouse_buttons = buttons;
    host_input->UpdateMouseButtons();
}

void KorvaneCore::SetHostMouseButtons(uint8_t buttons) {
    if (!host_input) return;
    host_input->host_mouse_buttons = buttons & 7;
    host_input->UpdateMouseButtons();
}

void KorvaneCore::SetGamepadJoystick(const int16_t axes[4], uint8_t buttons) {
    if (!host_input) return;
    // The bits of each signed axis are kept as they are, so -1 is stored as FFFFh and not as 0.
    for (int i = 0; i < 4; ++i) host_input->gamepad_axes[i] = static_cast<uint16_t>(axes[i]);
    host_input->gamepad_buttons[0] = buttons & 0x0F;
    host_input->UpdateJoystick();
}

void KorvaneCore::ClearMouseMotion() {
    if (!host_input) return;
    host_input->pending_dx = host_input->pending_dy = 0;
}

void KorvaneCore::SetToolJoystick(const uint16_t axes[4], uint8_t buttons_a, uint8_t buttons_b, bool drives_axes,
                                  uint8_t hat) {
    if (!host_input) return;
    host_input->tool_hat = hat & 0x0F;
    host_input->SetToolJoystick(axes, buttons_a, buttons_b, drives_axes);
}

const CpuArchState* KorvaneCore::CpuStateView() const { return cpu; }
const CpuDebugState* KorvaneCore::CpuDebugView() const { return cpu != nullptr ? &cpu->debug_state : nullptr; }

// The result points into the live controller: its contents change while the machine runs, and it
// is gone once the core is destroyed.
const FloppyDisk* KorvaneCore::FloppyDiskView(int drive) const {
    if (!floppy || drive < 0 || drive > 1) return nullptr;
    return &floppy->disks[drive];
}

// Writes for the debugger by region instead of by bus address. Memory with a direct pointer is
// copied in one go, while a region with only a write handler gets its bytes one at a time, so the
// handler sees them as single writes. A refused call writes nothing.
bool KorvaneCore::DebugWriteRegion(int32_t region_id, uint32_t offset, const uint8_t* bytes, uint32_t length) {
    MemoryRegion* region = memory ? memory->FindRegionById(region_id) : nullptr;
    // The UltraSound's sample memory is no bus region; the debugger writes it
    // directly, marking the pages rewind tracks.
    constexpr int32_t kGusDram = 16;
    if (!region && region_id == kGusDram && sound && sound->gus) {
        UltraSound& gus = *sound->gus;
        // The length is compared with the room left, because a sum could wrap: offset 10h plus
        // length FFFFFFF8h is 8 in 32 bits and would pass as a small range.
        if (offset > UltraSound::kDramSize || length > UltraSound::kDramSize - offset) return false;
        for (uint32_t i = 0; i < length; ++i) {
            const uint32_t at = (offset + i) & (UltraSound::kDramSize - 1);
            gus.dram[at] = bytes[i];
            // A page is 4 KB, so a byte at 12345h marks page 12h. TakeGusDramDirtyPages later
            // collects the marks and clears them.
            if (gus.dram_tracking) gus.dram_dirty[(at >> 12) & 0xFF] = 1;
        }
        memory->change_count++;
        return true;
    }
    // ROM is refused even if the region is also marked writable. The range test uses a subtraction
    // for the same reason as above.
    if (!region || !(region->flags & MemoryRegion::kWritable) || (region->flags & MemoryRegion::kRom) ||
        offset > region->size || length > region->size - offset)
        return false;
    if (region->write_data) {
        std::memcpy(region->write_data + offset, bytes, length);
    } else if (region->write8) {
        // Lives for the whole loop, so that the records the handlers make are marked as the
        // debugger's and not as the guest's.
        TraceDebuggerOrigin origin(trace);
        for (uint32_t i = 0; i < length; ++i) region->write8(region->context, offset + i, bytes[i]);
    } else {
        return false;
    }
    // Views of the memory see their copy went stale.
    memory->change_count++;
    return true;
}

bool KorvaneCore::PeekLinear(uint32_t linear, uint8_t* byte) { return cpu && cpu->PeekLinear(linear, byte); }

bool KorvaneCore::ResolveLinearAddress(uint32_t linear, AddressTranslation* out) {
    return cpu && cpu->ResolveLinearAddress(linear, out);
}

bool KorvaneCore::PeekTranslate(uint32_t linear, uint32_t* physical) {
    return cpu && cpu->PeekTranslate(linear, physical);
}

bool KorvaneCore::PeekRegion(int32_t region_id, uint32_t offset, uint8_t* byte) {
    MemoryRegion* region = memory ? memory->FindRegionById(region_id) : nullptr;
    if (!region || offset >= region->size) return false;
    uint8_t v = 0;
    // The read goes into a local first, so the caller's byte stays as it was when the status is
    // neither 0 nor 1.
    const uint32_t status = MemoryRegion::ReadByte(region, offset, &v);
    if (status != 0 && status != 1) return false;
    *byte = v;
    return true;
}

bool KorvaneCore::PeekPort(uint32_t port, uint8_t* byte) {
    // The port is tested before it is narrowed to 16 bits, since the cast would turn 10060h into
    // port 60h. Without a scheduler the time passed is 0.
    if (io == nullptr || port > 0xFFFF) return false;
    return io->Peek(uint16_t(port), scheduler != nullptr ? scheduler->now : 0, byte);
}

bool KorvaneCore::ResolveCpuAddress(int segment, uint32_t offset, AddressTranslation* out) {
    return cpu && cpu->ResolveSegmentAddress(segment, offset, out);
}

// Settings that need no restart enter running_config at once; the others wait in pending_config
// for the next PowerOn. Only the record is updated here: no device is set up again.
void KorvaneCore::AdoptConfigurationUnlessRestart() {
    CheckConfiguration();
    if (!ConfigurationChanged()) running_config = pending_config;
}

bool KorvaneCore::PeekPhysical(uint32_t address, uint8_t* byte) { return memory && memory->PeekByte(address, byte); }

// Works in three passes and then powers on: it creates what is missing, resets and connects the
// devices, and hands the trace logger to them. A second call keeps the objects that exist,
// connects them again and starts the machine from power-on.
void KorvaneCore::CreateDevices() {
    if (!sound) sound = new SoundSystem();
    if (!cd_audio) cd_audio = new CdAudioPlayer();
    if (!firmware) firmware = new FirmwareSet();
    if (!host_input) host_input = new HostInput();
    // Objects given through UseInput are already in place and are kept. The mapper is built on the
    // key map, so the key map has to come first.
    if (!key_map) key_map = new KeyMap();
    if (!keyboard_mapper) keyboard_mapper = new KeyboardMapper(key_map);
    if (!gamepad_input) gamepad_input = new GamepadInput();
    if (!memory) memory = new MemoryBus();
    if (!cpu) cpu = new Cpu();
    cpu->timing = cpu_timing.get();
    if (!fpu) fpu = new Fpu();
    if (!io) io = new IoBus();
    if (!pic) pic = new Pic();
    if (!pit) pit = new Pit();
    if (!dma) dma = new Dma();
    if (!board) board = new SystemBoard();
    if (!kbc) kbc = new KeyboardController();
    if (!keyboard) keyboard = new Keyboard();
    if (!mouse) mouse = new Mouse();
    if (!serial) serial = new SerialPorts();
    if (!parallel) parallel = new ParallelPort();
    if (!net_link) net_link = new NetLink();
    if (!ne2000) ne2000 = new Ne2000();
    if (!joystick) joystick = new Joystick();
    if (!rtc) rtc = new Rtc();
    if (!pci) pci = new PciBus();
    if (!pci_host_bridge) pci_host_bridge = new PciHostBridge();
    if (!pci_isa_bridge) pci_isa_bridge = new PciIsaBridge();
    if (!fw_cfg) fw_cfg = new FwCfg();
    if (!bios_debug_console) bios_debug_console = new BiosDebugConsole();
    if (!guest_port) guest_port = new GuestPort();
    if (!scheduler) scheduler = new MachineScheduler();
    if (!video) video = new VideoCard();
    if (!video->crtc6845) video->crtc6845 = new Crtc6845();
    if (!floppy) floppy = new FloppyController();
    if (!cdrom_media) cdrom_media = new CdRomMedia();
    if (!media) media = new Media();
    media->cdrom_media = cdrom_media;
    if (!ide) ide = new IdeController();
    // Each machine records into a logger of its own, so the records of two
    // machines in one process never mix.
    if (!trace) trace = new TraceLogger();
    if (!profiler) profiler = new CpuProfiler();

    // Clearing the set makes Choose in PowerOn load and record both images again, even when the
    // card and board are the same.
    firmware->Clear();
    // Comes before the device resets, several of which take scheduler->now as their starting time.
    scheduler->Reset();
    // A first buffer of the bus's own default size, so that the bus has RAM when it is reset.
    // BuildMachine replaces it if the configuration asks for another size.
    if (!memory->ram_buffer) memory->AllocateRam(memory->ram_buffer_size);
    memory->Reset();

    pic->trace = trace;
    pic->Reset();
    dma->memory = memory;
    dma->scheduler = scheduler;
    dma->Reset();
    pit->pic = pic;
    pit->scheduler = scheduler;
    pit->Reset();
    board->memory = memory;
    board->pic = pic;
    board->pit = pit;
    board->Reset();
    keyboard->Reset(scheduler->now);
    mouse->host_input = host_input;
    mouse->Reset(scheduler->now);
    serial->pic = pic;
    serial->link = net_link;
    serial->scheduler = scheduler;
    serial->mouse.host_input = host_input;
    serial->Reset();
    parallel->Reset();
    ne2000->pic = pic;
    ne2000->scheduler = scheduler;
    ne2000->link = net_link;
    joystick->host_input = host_input;
    joystick->Reset();
    kbc->pic = pic;
    kbc->scheduler = scheduler;
    kbc->board = board;
    kbc->keyboard = keyboard;
    kbc->Reset();
    rtc->pic = pic;
    rtc->scheduler = scheduler;
    rtc->Reset(scheduler->now);
    fw_cfg->selector = 0;
    fw_cfg->offset = 0;
    fw_cfg->BuildFileDirectory();
    bios_debug_console->Clear();
    guest_port->cpu = cpu;
    guest_port->Reset();
    guest_port->event_callback = &OnGuestPortEventThunk;
    guest_port->event_context = this;
    key_map->callback = &OnPcKeyThunk;
    key_map->user = this;
    gamepad_input->host_input = host_input;
    gamepad_input->callback = &OnGamepadKeyThunk;
    gamepad_input->user = this;
    gamepad_input->ReleaseAll();
    video->pic = pic;
    video->scheduler = scheduler;
    video->memory_bus = memory;
    video->Reset();
    floppy->Wire(pic, dma, scheduler, trace);
    floppy->Reset();
    ide->cdrom.media = cdrom_media;
    ide->Wire(pic, scheduler, trace);
    ide->Reset();
    WireCdAudio();
    pci->config_address = 0;
    pci_host_bridge->board = board;
    pci_host_bridge->memory_hole = &MemoryHoleChanged;
    pci_host_bridge->memory_hole_context = this;
    pci_isa_bridge->board = board;
    // The bridge shares the IDE controller's own field by address, so both see one value and
    // nothing has to be copied between them.
    pci_isa_bridge->ide_channel_enable = &ide->channel_enable;
    pci->AttachBridges(pci_host_bridge, pci_isa_bridge);

    io->scheduler = scheduler;
    io->pic = pic;
    io->pit = pit;
    io->video = video;
    io->memory = memory;
    io->floppy = floppy;
    io->ide = ide;
    io->board = board;
    io->rtc = rtc;
    io->fw_cfg = fw_cfg;
    io->bios_debug_console = bios_debug_console;
    io->kbc = kbc;
    io->serial = serial;
    io->parallel = parallel;
    io->ne2000 = ne2000;
    io->joystick = joystick;
    io->pci = pci;
    io->pci_isa_bridge = pci_isa_bridge;
    io->guest_port = guest_port;
    io->dma = dma;
    // The sound system's devices are created only now, because they are handed the scheduler,
    // interrupt, timer and DMA objects that the steps above made and reset.
    sound->CreateDevices(scheduler, cd_audio, pic, pit, dma);
    io->sound = sound;

    // The context holds the time as a copied number, so it is filled after the scheduler's reset.
    // debug_clock points at the running clock itself.
    InitContext(&memory->debug_access);
    memory->debug_clock = &scheduler->now;
    cpu->io_bus = io;
    cpu->memory_bus = memory;
    cpu->Reset();
    cpu->fpu_error_callback = &KorvaneCore::OnFpuError;
    cpu->fpu_error_context = this;
    cpu->io_answer_map = io->answering_ports;
    cpu->cycle_counter = &scheduler->cpu_cycles;
    video->cycle_counter = &cpu->slice_cycles;

    host_input->Clear();
    // The logger and the profiler get addresses instead of values, so they can look up the current
    // time and code position themselves and the devices need not pass them along.
    trace->time_source = &scheduler->now;
    trace->code_base_source = &cpu->seg[1].base;
    trace->code_offset_source = &cpu->eip;
    profiler->clock_source = &scheduler->now;
    profiler->depth = 0;
    profiler->last_sample = profiler->CurrentTime();
    cpu->debug_state.trace_logger = trace;
    cpu->debug_state.profiler = profiler;

    pic->trace = trace;
    pit->trace = trace;
    dma->trace = trace;
    board->trace = trace;
    rtc->trace = trace;
    video->trace = trace;
    sound->SetTraceLogger(trace);
    ide->Wire(pic, scheduler, trace);
    floppy->Wire(pic, dma, scheduler, trace);
    kbc->trace = trace;
    keyboard->trace = trace;
    mouse->trace = trace;
    serial->trace = trace;
    serial->mouse.trace = trace;
    parallel->trace = trace;
    ne2000->trace = trace;
    joystick->trace = trace;
    pci->trace = trace;
    bios_debug_console->trace = trace;
    guest_port->trace = trace;
    guest_port->console.trace = trace;
    host_input->trace = trace;

    PowerOn();
}

// Returns false in every case, so a failing function can report and leave with one return
// statement. A text longer than error_text is cut off, and the stored text stays until the next
// error replaces it.
bool KorvaneCore::SetError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(error_text, sizeof(error_text), format, args);
    va_end(args);
    Log::Print("ERROR [%s:%d] %s", "src\\korvane_core", __LINE__, error_text);
    return false;
}

// Starts from a default context, so nothing of an earlier access is left in it. The const_cast is
// needed because this method is const while the context's user is a writable core.
void KorvaneCore::InitContext(BusAccessContext* c) const {
    *c = BusAccessContext();
    c->time = scheduler ? scheduler->now : 0;
    c->catch_up_devices = &KorvaneCore::CatchUpDevices;
    c->sync_to_cpu_time = &KorvaneCore::SyncToCpuTime;
    c->poll_skip_cycles = &KorvaneCore::PollSkipCycles;
    c->cycles_to_time = &KorvaneCore::CyclesToTime;
    c->user = const_cast<KorvaneCore*>(this);
}

void KorvaneCore::WritePort(uint16_t port, uint32_t value, int bits) {
    if (!io) return;
    // What the devices trace while taking this write is the debugger's doing.
    TraceDebuggerOrigin origin(trace);
    BusAccessContext ctx;
    InitContext(&ctx);
    if (trace && trace->Wants(TraceCategory::Io, 1)) {
        TraceRecord* r = trace->NewRecord(TraceCategory::Io, 1, kTraceFlagOutsideCpu);
        if (r) {
            // Bytes 0 to 3 of the record hold the value, 12 and 13 the port, and 14 the width in
            // bytes. A 16-bit write of 1234h to port 3D4h gives 34 12 00 00, then D4 03, then 2 on
            // a little-endian host.
            std::memcpy(r->payload, &value, 4);
            std::memcpy(r->payload + 12, &port, 2);
            r->payload[14] = static_cast<uint8_t>(bits / 8);
        }
    }
    if (bits == 8 || bits == 16 || bits == 32) io->OutSized(port, bits, value, &ctx);
    // A port write can change what memory shows, for instance by switching a video bank, so the
    // count goes up here too. It does so for a width that no device was given as well.
    if (memory) memory->change_count++;
}

bool KorvaneCore::DebugWriteMemory(uint32_t address, const uint8_t* bytes, uint32_t length) {
    if (!memory) return false;
    // Device handlers read the access time from the context: give them the
    // machine's current time, as a port write from the debugger does.
    BusAccessContext ctx;
    InitContext(&ctx);
    TraceDebuggerOrigin origin(trace);
    return memory->DebugWrite(address, bytes, length, &ctx);
}

// ---------------------------------------------------------------- configuration

int KorvaneCore::FloppyCmosType(int drive) const {
    // Without a disk the answer is 4, the 1.44 MB type, so an empty drive still has a type to
    // report. Type 3 is never returned: a density without a case of its own also gives 4.
    if (!floppy || drive < 0 || drive > 1 || !floppy->disks[drive].present) return 4;
    const FloppyDisk& d = floppy->disks[drive];
    switch (d.density) {
        case 0: return 1;  // 360 KB
        case 2: {
            FloppySectorEntry sectors[FLOPPY_MAX_SECTORS];
            // One density code covers several formats, and the track tells them apart: 21 sectors
            // need the 2.88 MB type 5, 15 sectors at 360 rpm give 2, and 18 sectors at 300 rpm
            // give 4.
            if (d.GetTrackSectors(0, sectors) > 18) return 5;
            return d.rpm == 360 ? 2 : 4;  // 1.2 MB turns at 360 rpm, 1.44 MB at 300
        }
        case 3: return 5;  // 2.88 MB
        default: return 4;
    }
}

// Writes only pending_config and pending_check, so the running machine does not notice a check.
// The inputs borrow pointers to the core's own arrays and text and are used for this one call. A
// game name is passed only while the overrides come from a game.
void KorvaneCore::CheckConfiguration() {
    ConfigurationInputs in;
    in.settings = machine_settings;
    in.overrides = machine_overrides;
    in.overrides_from_game = overrides_from_game != 0;
    in.override_game_name = overrides_from_game ? override_game_name.c_str() : nullptr;
    in.hard_disk_present = HasHardDisk();
    in.floppy_cmos_type[0] = FloppyCmosType(0);
    in.floppy_cmos_type[1] = FloppyCmosType(1);
    CheckMachineConfiguration(in, &pending_config, &pending_check);
}

// Describes the machine that is running, not the settings waiting for a restart, hence
// running_check. The order is fixed: configuration messages, then the missing video BIOS, then the
// shutdown loop.
std::vector<std::string> KorvaneCore::MachineWarnings() const {
    std::vector<std::string> warnings;
    const ConfigurationCheck& check = running_check;
    // The count is also held to the size of the array, and strnlen copes with a message that fills
    // its slot and leaves no room for a terminator.
    for (int32_t i = 0; i < check.message_count && i < kConfigMessageCount; ++i)
        warnings.emplace_back(check.messages[i], strnlen(check.messages[i], kConfigMessageSize));
    if (powered && firmware) {
        const std::string missing = firmware->MissingVideoBiosText();
        if (!missing.empty()) warnings.push_back(missing);
    }
    if (!shutdown_loop_text.empty()) warnings.push_back(shutdown_loop_text);
    return warnings;
}

// If the new settings need a restart, the old messages stay, since they still describe the machine
// that runs. running_config is not touched here.
void KorvaneCore::RecheckConfiguration() {
    CheckConfiguration();
    if (!ConfigurationChanged()) running_check = pending_check;
}

// Null values set each override to -1 but still mark the set as a game's. Unlike ClearOverrides
// this starts no check, so the new values reach pending_config only when CheckConfiguration runs
// next.
void KorvaneCore::SetGameOverrides(const int32_t* values, const std::string& game_name) {
    for (int i = 0; i < kMachineSettingCount; ++i) machine_overrides[i] = values ? values[i] : -1;
    override_game_name = game_name;
    overrides_from_game = 1;
}

void KorvaneCore::ClearOverrides() {
    for (auto& o : machine_overrides) o = -1;
    override_game_name.clear();
    overrides_from_game = 0;
    RecheckConfiguration();
}

// ---------------------------------------------------------------- power

void KorvaneCore::ApplyClockRate() {
    uint32_t rate = running_config.cpu_clock;
    // With turbo off the machine runs at a third of its clock: 33000000 Hz becomes 11000000.
    if (!running_config.turbo) rate /= 3;
    // Tested after the division, which can itself give 0 for a clock of 1 or 2, so the scheduler
    // and the profiler are never handed a rate of 0.
    if (rate == 0) rate = static_cast<uint32_t>(kMachineClockHz);
    if (scheduler) scheduler->SetClockRate(rate);
    if (profiler) profiler->SetClockRate(rate);
}

// Works out the bus and memory timing of the running configuration and hands it to the processor's
// timing. The model tables are shared constants, so each adjustment is made in a copy held by this
// core, and the local pointers move on to that copy. BuildMachine has to run first, because it
// decides model_has_pentium.
void KorvaneCore::ApplyTimingModel() {
    if (!cpu || !memory) return;
    const MachineConfig& c = running_config;
    // An index out of range falls back to an existing entry instead of reading past its table:
    // model 0, processor 0 and card 2.
    const MachineModel& m = kMachineModels[c.model >= 0 && c.model < kMachineModelCount ? c.model : 0];
    const CpuKind& kind = kCpuKinds[c.cpu_kind < kCpuKindCount ? c.cpu_kind : 0];
    const VideoCardKind& card = kVideoCards[c.video_card < kVideoCardCount ? c.video_card : 2];
    const uint32_t clock = c.turbo ? c.cpu_clock : c.cpu_clock / 3;
    const ModelBusTiming* model = m.bus_timing;
    const MemoryTiming* memory_timing = model ? model->memory : nullptr;
    // A card on the VL-Bus or PCI answers in its slot's time instead of the ISA video timing.
    if (memory_timing && (card.needs_vlb || card.needs_pci)) {
        memory_timing_copy = *memory_timing;
        memory_timing_copy.b[B_KIND2_READ] = card.slot_read;
        memory_timing_copy.b[B_KIND2_WRITE] = card.slot_write;
        memory_timing = &memory_timing_copy;
    }
    // 8-bit video memory adds the card's own access times to the window waits.
    if (model && card.eight_bit) {
        model_timing_copy = *model;
        // Turns nanoseconds into 256ths of a bus clock, rounded to the nearest. At 8000000 Hz, 500
        // ns are 4 clocks and give 1024. The product needs 64 bits: here it is already about 10 to
        // the power of 12.
        auto bus_clocks = [&](uint32_t ns) {
            return static_cast<uint32_t>((uint64_t(ns) * m.bus_clock * 256 + 500000000ull) / 1000000000ull);
        };
        // The sum stops at FFFFh. If it wrapped, F000h plus 2000h would become 1000h and a slow
        // card would look fast.
        auto raise = [](uint16_t& field, uint64_t add) {
            const uint64_t v = field + add;
            field = static_cast<uint16_t>(v > 0xFFFF ? 0xFFFF : v);
        };
        const uint32_t w1 = bus_clocks(card.read_ns), w2 = bus_clocks(card.write_ns);
        raise(model_timing_copy.a[A_KIND6_READ], w1);
        raise(model_timing_copy.a[A_KIND6_WRITE], w2);
        // A wide access costs two accesses to an 8-bit card, so the addition is doubled. Doubling
        // in 64 bits keeps it from wrapping before raise can limit it.
        raise(model_timing_copy.a[A_KIND6_WIDE_READ], 2ull * w1);
        raise(model_timing_copy.a[A_KIND6_WIDE_WRITE], 2ull * w2);
        model = &model_timing_copy;
    }
    // The NE2000's data ports get the IDE data port's timing in the first free entry.
    if (model && model->ports && c.network_card) {
        // If the 8-bit card's step ran, model already points at the copy with the longer waits.
        // Copying the shared model again would lose them, so it is done only when no copy has been
        // made.
        if (model != &model_timing_copy) model_timing_copy = *model;
        for (int i = 0; i < kModelPortEntries; ++i) model_ports_copy[i] = model->ports[i];
        // Entry 0 supplies the IDE timing, so the search starts at 1. An entry is free when all
        // four of its fields are zero. With the card at 300h the range becomes 310h to 317h. If no
        // entry is free, the table stays as it was copied.
        for (int i = 1; i < kModelPortEntries; ++i) {
            PortTimingRange& e = model_ports_copy[i];
            if (e.first_port == 0 && e.last_port == 0 && e.read_adjust == 0 && e.write_adjust == 0) {
                e.first_port = static_cast<uint16_t>(c.network_port + 16);
                e.last_port = static_cast<uint16_t>(c.network_port + 23);
                e.read_adjust = model_ports_copy[0].read_adjust;
                e.write_adjust = model_ports_copy[0].write_adjust;
                break;
            }
        }
        model_timing_copy.ports = model_ports_copy;
        model = &model_timing_copy;
    }
    cpu_timing->cache_timing = 1;
    cpu_timing->cacheable_kinds = 2;
    cpu_timing->ConfigureBusTiming(*cpu, model, memory_timing, kind.bus_bits, clock, m.bus_clock);
    // Direct pointers to video pages stay allowed except on the Pentium, whose
    // timing model charges every video access.
    memory->SetDirectVideoPages(!cpu->model_has_pentium);
}

bool KorvaneCore::SetDynarec(bool on) { return cpu && cpu->SetDynarec(on); }

void KorvaneCore::SetNetworkMac(uint32_t random) {
    if (ne2000) Ne2000::MakeMac(random, ne2000->mac);
}

// The frame is copied before Pop, because Front points into the queue. The buffer's size is not
// passed in, so the caller has to provide room for the longest frame the queue can hold. While the
// link is speculative the frames stay queued and the answer is false.
bool KorvaneCore::TakeSentFrame(uint8_t* frame, uint32_t* length) {
    if (!net_link || net_link->speculative || !net_link->outbound.count) return false;
    *length = net_link->outbound.FrontLength();
    std::memcpy(frame, net_link->outbound.Front(), *length);
    net_link->outbound.Pop();
    return true;
}

bool KorvaneCore::DeliverFrame(const uint8_t* frame, uint32_t length) {
    return net_link && FrameQueue::PushFrame(*net_link, frame, length);
}

bool KorvaneCore::TakeSerialEvent(uint8_t* port, uint8_t* kind, uint8_t* partner, uint8_t* data, uint32_t* length) {
    if (!net_link || net_link->speculative) return false;
    SerialLinkKind k = SerialLinkKind::Data;
    if (!net_link->serial_out.Pop(port, &k, partner, data, length)) return false;
    *kind = uint8_t(k);
    return true;
}

bool KorvaneCore::DeliverSerialEvent(uint8_t port, uint8_t kind, uint8_t partner, const uint8_t* data,
                                     uint32_t length) {
    return net_link && !net_link->speculative &&
           net_link->PushSerialIn(port, SerialLinkKind(kind), partner, data, length);
}

NetLink* KorvaneCore::SessionLink() { return net_link && !net_link->speculative ? net_link : nullptr; }

bool KorvaneCore::SerialLinked() const { return net_link && (net_link->port_linked[0] || net_link->port_linked[1]); }

// While this is on, TakeSentFrame, TakeSerialEvent, DeliverSerialEvent and SessionLink answer as
// if there were no link. Setting it does not empty the queues, so what waits in them can be taken
// once it is off again.
void KorvaneCore::SetNetSpeculative(bool on) {
    if (net_link) net_link->speculative = on ? 1 : 0;
}
bool KorvaneCore::DynarecUnavailable() const { return cpu && cpu->DynarecUnavailable(); }

// The choice is stored even when no Voodoo is fitted, so that BuildMachine can apply it to a card
// it creates later.
void KorvaneCore::SetVoodooThread(bool on) {
    voodoo_thread = on ? 1 : 0;
    if (video && video->voodoo) {
        video->voodoo->render_thread = on;
        video->voodoo->UpdateRenderThread();
    }
}

// Makes the pending configuration the running one and sets up each device from it. The firmware
// set has to be chosen before, because the last step passes the video BIOS to the firmware
// interface. The device resets come afterwards, in PowerOn.
void KorvaneCore::BuildMachine() {
    // Compiled code belongs to the machine that was; the new one starts empty.
    if (cpu) cpu->FlushDynarec();
    running_config = pending_config;
    running_check = pending_check;
    ApplyClockRate();
    const MachineConfig& c = running_config;
    if (memory) {
        memory->dirty_baseline_valid = 0;
        // A buffer that already has the right size is kept, so a power cycle with the same amount
        // of RAM allocates nothing.
        if (!memory->ram_buffer || memory->ram_buffer_size != c.ram_bytes) memory->AllocateRam(c.ram_bytes);
        memory->SetBusAddressMask(ModelAddressMask(c.model));
    }
    const CpuKind& kind = kCpuKinds[c.cpu_kind < kCpuKindCount ? c.cpu_kind : 0];
    if (cpu) {
        if (fpu) fpu->SetInitialState(kind.family >= 4 ? 1 : 0);
        // The families are tested with "at least", so a family 5 processor counts as a 486 here
        // and as a Pentium in the next line.
        cpu->is486 = kind.family >= 4;
        cpu->model_has_pentium = kind.family >= 5;
        cpu->timing_state.cycle_tables = kind.family >= 4;
        cpu->pentium_timing = kind.family >= 5;
        // A signature given by the machine model wins over that of the processor kind; 0 in the
        // model's table means that it has none.
        uint32_t signature = kMachineModels[c.model].signature ? kMachineModels[c.model].signature : kind.signature;
        cpu->ConfigureModel(kind.family, signature, kind.cr0_fixed_ones, kind.cpuid != 0);
        cpu->reset_signature = signature;
        cpu->cr0_fixed = kind.cr0_fixed_ones;
        cpu->cr0_writable = kind.family == 3 ? 0x8000001F : 0xE005002F;
        // Programs recognise a 486 by being able to change the AC flag, and CPUID by the ID flag,
        // bit 21. Each bit is therefore offered only by a processor that has the feature; a 386
        // gets no AC bit.
        cpu->eflags_ac_mask = kind.family >= 4 ? 0x40000 : 0;
        cpu->eflags_extra_bits = cpu->eflags_ac_mask | (kind.cpuid ? 0x200000 : 0);
        cpu->has_cpuid = static_cast<uint8_t>(kind.cpuid);
        cpu->timing_variant = static_cast<uint8_t>(kind.dx4_switch);
        cpu->cpuid_features = kind.family == 5 ? 0x1B0 : 0;
        // Each KB holds 64 lines of 16 bytes, so an 8 KB cache has 512 lines and the mask 511, the
        // same as the fallback for a processor without a cache. The result works as a mask only if
        // the size is a power of two.
        cpu->cache_line_mask = kind.cache_kb ? static_cast<uint32_t>(kind.cache_kb) * 64 - 1 : 511;
        // Without a coprocessor the processor and the board get null, while the core keeps the Fpu
        // object so that a later configuration can fit it again.
        cpu->fpu = c.fpu_present ? fpu : nullptr;
        if (board) board->fpu = c.fpu_present ? fpu : nullptr;
    }
    if (kbc) {
        // The auxiliary port is emptied first, or a mouse of the previous configuration would stay
        // attached. Mouse setting 1 attaches the mouse here, and setting 2 is passed to the serial
        // ports below.
        kbc->mouse = KbcAuxDevice();
        if (mouse && c.mouse == 1) mouse->AttachTo(kbc->mouse);
    }
    if (serial) serial->Configure(c.mouse == 2, c.com1_link, c.com2_link);
    if (ne2000) ne2000->Configure(c.network_card != 0, c.network_port, c.network_irq);
    if (video) {
        uint32_t index = c.video_card > 5 ? 2 : c.video_card;
        video->ApplyCardType(index);
        if (c.voodoo) {
            if (!video->voodoo) video->voodoo = new Voodoo();
            Voodoo& v = *video->voodoo;
            v.trace = trace;
            v.Attach(video, scheduler, memory);
            v.enabled = true;
            v.render_thread = voodoo_thread != 0;
            v.UpdateRenderThread();
            video->voodoo_present = 1;
        } else {
            // The PCI slot may still hold this pointer until it is filled again further down, so
            // the PCI bus must not be accessed in between.
            delete video->voodoo;
            video->voodoo = nullptr;
            video->voodoo_present = 0;
        }
    }
    bool pci_model = (kMachineModels[c.model].slots & kSlotPci) != 0;
    // A negative pci_options turns on all three options, 7, and a model without PCI slots gets
    // none. Bit 0 is the recompiler option, bit 1 the fast exceptions, and bit 2 raises the
    // longest slice from 20000 to 40000.
    int32_t options = pci_model ? (pci_options < 0 ? 7 : pci_options) : 0;
    if (scheduler) scheduler->max_slice = (options & 4) ? 40000 : 20000;
    if (cpu) {
        cpu->recompiler_option = options & 1;
        cpu->fast_exceptions = (options >> 1) & 1;
    }
    if (pci) {
        pci->present = pci_model;
        // Device 8 is the video card when it is the PCI GD5446, else empty.
        const bool gd5446 = pci_model && video && video->is_gd5446;
        pci->slots[8] = gd5446 ? PciSlot{video, VideoCard::ReadPciConfig, VideoCard::WritePciConfig} : PciSlot{};
        // Device 9 is the 3dfx Voodoo when the machine has one.
        Voodoo* voodoo = (pci_model && video) ? video->voodoo : nullptr;
        pci->slots[Voodoo::kPciDevice] =
            voodoo ? PciSlot{voodoo, Voodoo::PciConfigRead, Voodoo::PciConfigWrite} : PciSlot{};
    }
    if (pci_isa_bridge) {
        pci_isa_bridge->present = pci_model;
        PciBus::ApplyIdeDecode(*pci_isa_bridge);
    }
    if (board) board->pci_model = pci_model;
    if (floppy) {
        floppy->drive_count = static_cast<int32_t>(c.floppy_drives > 2 ? 2 : c.floppy_drives);
        floppy->SetTimingDivisor(kDriveTimingFactors[c.drive_timing > 1 ? 0 : c.drive_timing]);
        // Only a value of 1 or more counts as a chosen drive type. Otherwise the type follows the
        // disk that is in the drive now, and it is written into running_config so that later
        // readers see the type actually used.
        bool a_set = machine_overrides[kSetFloppyTypeA] >= 1 || machine_settings[kSetFloppyTypeA] >= 1;
        bool b_set = machine_overrides[kSetFloppyTypeB] >= 1 || machine_settings[kSetFloppyTypeB] >= 1;
        if (!a_set) running_config.floppy_type_a = static_cast<uint8_t>(FloppyCmosType(0));
        if (!b_set) running_config.floppy_type_b = static_cast<uint8_t>(FloppyCmosType(1));
        floppy->drive_type[0] = running_config.floppy_type_a > 5 ? 5 : running_config.floppy_type_a;
        floppy->drive_type[1] = running_config.floppy_type_b > 5 ? 5 : running_config.floppy_type_b;
    }
    if (ide) {
        // The setting counts positions from 1 and the controller from 0, so 3 becomes position 2.
        // A setting of 0 or above 4 means no drive: the controller gets -1, and the drive itself
        // gets position 0 with present cleared.
        ide->cdrom_position = (c.cdrom_drive >= 1 && c.cdrom_drive <= 4) ? c.cdrom_drive - 1 : -1;
        ide->cdrom.present = ide->cdrom_position >= 0 ? 1 : 0;
        ide->cdrom.position = uint32_t(ide->cdrom_position >= 0 ? ide->cdrom_position : 0);
        ide->cdrom.speed = int32_t(kCdromSpeedFactors[c.cdrom_speed > 3 ? 3 : c.cdrom_speed]);
        ide->SetTimingDivisor(kDriveTimingFactors[c.drive_timing > 1 ? 0 : c.drive_timing]);
    }
    if (sound) sound->Configure(c.sound_card, c.sound_irq, c.sound_dma, c.mpu401, c.gus);
    ConfigureFirmwareInterface();
}

// Translates the running configuration and the program switches into the flags the I/O bus works
// by. RebuildAnsweringPorts has to follow, as it does in ConfigureFirmwareInterface, for the table
// of answering ports to match them.
void KorvaneCore::UpdateIoSwitches() {
    if (!io) return;
    const MachineConfig& c = running_config;
    IoSwitches& s = io->switches;
    s.bios_debug_console = bios_debug_port;
    s.guest_console = port_e9_enabled;
    s.guest_tools = guest_ports_enabled;
    s.fw_cfg = 1;
    bool pci_model = (kMachineModels[c.model].slots & kSlotPci) != 0;
    s.pci_present = pci_model;
    s.isa_bridge_present = pci_model;
    s.video_kind = kVideoCards[c.video_card > 5 ? 2 : c.video_card].kind;
    const SoundCardKind& sc = kSoundCards[c.sound_card > 6 ? 6 : c.sound_card];
    s.opl_chips = static_cast<uint8_t>(sc.opl_chips);
    s.opl3 = static_cast<uint8_t>(sc.opl3);
    s.sound_blaster = sc.dsp_major != 0;
    s.sb_mixer = sc.mixer != 0;
    s.sb16_irq_port = sc.mixer == 2;
    s.mpu401 = c.mpu401 != 0;
    s.gus = c.gus;
    s.gus_enabled = c.gus;
    s.ne2000 = c.network_card;
    s.ne2000_base = c.network_port;
}

void KorvaneCore::SetProgramSwitches(bool tool_ports, bool e9_console, bool magic) {
    uint8_t tools = tool_ports ? 1 : 0, e9 = e9_console ? 1 : 0, xchg = magic ? 1 : 0;
    // The arguments were reduced to 0 or 1 above so that they compare with the stored bytes. When
    // nothing changed, this return saves rebuilding the firmware files and the port table.
    if (guest_ports_enabled == tools && port_e9_enabled == e9 && magic_breakpoint == xchg) return;
    guest_ports_enabled = tools;
    port_e9_enabled = e9;
    magic_breakpoint = xchg;
    ConfigureFirmwareInterface();
}

// Runs at the end of BuildMachine and also by itself from SetProgramSwitches on a running machine,
// so it builds its tables from scratch instead of adding to them.
void KorvaneCore::ConfigureFirmwareInterface() {
    if (!firmware || !io) return;
    if (board) {
        // The firmware's extensions: A20 open from reset, the ID ports 0x404-0x408
        // and upper memory in free pages of C0000-FFFFF.
        board->firmware_configured = 1;
        board->config_ports_enabled = 1;
    }
    // The e820 table: the memory hole splits RAM below and above 16 MB.
    std::memset(e820, 0, sizeof(e820));
    e820_size = 0;
    // This is where the memory hole begins. With 0 the table stays empty and its size is 0.
    uint32_t hole = GetLinearVramBase();
    if (hole) {
        // An entry takes 20 bytes: a 64-bit base, a 64-bit length and a 32-bit type, where 1 means
        // usable RAM.
        auto put = [this](uint64_t base, uint64_t length) {
            uint8_t* e = e820 + e820_size;
            uint32_t type = 1;
            std::memcpy(e, &base, 8);
            std::memcpy(e + 8, &length, 8);
            std::memcpy(e + 16, &type, 4);
            e820_size += 20;
        };
        put(0, hole);
        // For a hole at F00000h and 32 MB of RAM the first entry covers 0 to EFFFFFh and this one
        // 1000000h bytes from 1000000h, 40 bytes of table in all. With 16 MB or less there is no
        // second entry.
        if (running_config.ram_bytes > 0x1000000u) put(0x1000000, running_config.ram_bytes - 0x1000000u);
    }
    if (fw_cfg) {
        fw_cfg->enabled = 1;
        fw_cfg->option_rom = firmware->video_bios;
        fw_cfg->option_rom_size = firmware->video_bios ? firmware->images[1].size : 0;
        fw_cfg->cga_rom = firmware->video_kind == 3;
        fw_cfg->pci_rom = firmware->gd5446;
        fw_cfg->show_boot_menu = boot_menu ? 1 : 0;
        fw_cfg->boot_menu_wait = boot_menu ? 2500 : 0;
        std::memcpy(fw_cfg->e820, e820, sizeof(fw_cfg->e820));
        fw_cfg->e820_size = e820_size;
        // A negative boot_target means that none was chosen. The separate flag is needed because 0
        // is a valid target.
        fw_cfg->boot_target_set = boot_target >= 0;
        fw_cfg->boot_target = static_cast<uint8_t>(boot_target >= 0 ? boot_target : 0);
        // Has to come after the fields above are set, so that the directory is built from their
        // new values.
        fw_cfg->BuildFileDirectory();
    }
    if (bios_debug_console) bios_debug_console->enabled = bios_debug_port;
    if (guest_port) {
        guest_port->console_enabled = port_e9_enabled;
        guest_port->tool_ports_enabled = guest_ports_enabled;
    }
    if (cpu) cpu->debug_state.magic_breakpoint = magic_breakpoint;
    // The switches come first, since the port table that is rebuilt next depends on them.
    UpdateIoSwitches();
    io->RebuildAnsweringPorts();
}

void KorvaneCore::SetCgaOutput(int32_t output) {
    if (video) video->cga_output = static_cast<uint8_t>(output >= 0 && output <= 2 ? output : 0);
}

// The order matters. Drive changes come first, because BuildMachine takes the floppy types from
// the disks in the drives. The firmware is chosen before BuildMachine, which passes it on. The
// devices are reset after they have been configured, and the CMOS and the memory map follow once
// they are in their power-on state.
void KorvaneCore::PowerOn() {
    debugger.step_state = DebugStepState::kNone;
    debugger.resume_stepping_at_target = 0;
    debugger.interrupt_check_owed = 0;
    paused = 0;

    drives.ApplyPendingChanges();

    if (firmware) {
        // Reads pending_config, because running_config still describes the previous machine until
        // BuildMachine runs.
        const VideoCardKind& vc = kVideoCards[pending_config.video_card > 5 ? 2 : pending_config.video_card];
        bool pci_model = (kMachineModels[pending_config.model].slots & kSlotPci) != 0;
        // Choose returns false when the same pair is already loaded, so a plain power cycle logs
        // nothing here. After a change the disassembler's cache has to go, or it could show code
        // of the former BIOS.
        if (firmware->Choose(vc.kind, pci_model, vc.needs_pci != 0)) {
            Log::Print("Firmware loaded: built-in %s, %s", firmware->images[0].name, firmware->images[1].name);
            const std::string missing = firmware->MissingVideoBiosText();
            if (!missing.empty()) Log::Print("%s", missing.c_str());
            if (cpu) Disassembler::ClearCache(*cpu);
        }
    }

    BuildMachine();
    // Counting starts again at each power-on, so that shutdowns of the previous session cannot
    // complete a loop in this one.
    shutdown_resets = 0;
    shutdown_loop_text.clear();
    if (scheduler) scheduler->Reset();
    if (profiler) profiler->Reset();
    if (memory) memory->Reset();

    if (pic) pic->Reset();
    if (pit) pit->Reset();
    if (dma) dma->Reset();
    if (sound) sound->Reset();
    if (board) board->Reset();
    if (keyboard) keyboard->Reset(scheduler ? scheduler->now : 0);
    if (mouse) mouse->Reset(scheduler ? scheduler->now : 0);
    if (kbc) kbc->Reset();
    if (serial) serial->Reset();
    if (parallel) parallel->Reset();
    if (ne2000) ne2000->PowerOn();
    if (joystick) joystick->Reset();
    if (rtc) rtc->Reset(scheduler ? scheduler->now : 0);
    if (fw_cfg) {
        fw_cfg->selector = 0;
        fw_cfg->offset = 0;
    }
    if (bios_debug_console) bios_debug_console->Clear();
    if (guest_port) guest_port->Reset();
    if (video) video->Reset();
    if (floppy) floppy->Reset();
    if (ide) ide->Reset();
    // A machine without PCI skips its bridges entirely. With PCI, the IDE decoding is applied
    // after the bridge's PowerOn has set its registers, and then the I/O bus renews its IDE ports
    // to match.
    if (pci && pci->present) {
        pci->config_address = 0;
        if (pci_host_bridge) pci_host_bridge->PowerOn(running_config.ram_bytes, GetLinearVramBase() != 0);
        if (pci_isa_bridge) {
            pci_isa_bridge->PowerOn();
            PciBus::ApplyIdeDecode(*pci_isa_bridge);
        }
        if (io) io->RefreshIdePorts();
    }

    ConfigureCmos();
    boot_device = 0;
    MapMemory();
    if (cpu) {
        cpu->Reset();
        // The compiled share counts from power-on; a guest's own processor
        // resets (the keyboard controller's, a triple fault) leave it running.
        cpu->instructions_run = 0;
        cpu->compiled_instructions_run = 0;
        cpu->interpreted_in_block_run = 0;
    }
    if (host_input) host_input->Clear();
    // Comes after cpu->Reset, which sets CR0.CD, because the active bus timing depends on that
    // bit.
    ApplyTimingModel();
}

void KorvaneCore::SetGuestCommand(const std::string& text) {
    if (!guest_port) return;
    // The position goes back to 0 with the new text, so a guest that was partway through the old
    // command starts the new one at its beginning.
    guest_port->command_text = text;
    guest_port->command_pos = 0;
}

// Asking clears the request, so each one is reported once and the caller has to act on a true
// answer.
bool KorvaneCore::TakePowerOffRequest() {
    if (!board || !board->power_off_request) return false;
    board->power_off_request = 0;
    return true;
}

// The machine counts as off even if flushing fails. The result tells the caller whether the hard
// disk contents were written.
bool KorvaneCore::PowerOff() {
    powered = 0;
    bool flushed = FlushHardDisks();
    if (cpu) Disassembler::ClearCache(*cpu);
    return flushed;
}

void KorvaneCore::NoteShutdownReset() {
    const uint64_t now = scheduler ? scheduler->now : 0;
    // The array is a ring of the latest times. After the increment the same expression names the
    // oldest entry: in a ring of 4 with six earlier shutdowns, the new time goes into slot 2, and
    // 7 % 4 = 3 is the oldest of the last four.
    shutdown_times[shutdown_resets % kShutdownLoopCount] = now;
    shutdown_resets++;
    // Leaves once the warning exists, so it is logged once per power-on, and also until the ring
    // has filled, because unused slots hold no shutdown time.
    if (!shutdown_loop_text.empty() || shutdown_resets < kShutdownLoopCount) return;
    // The oldest of the last kShutdownLoopCount shutdowns; a clock that went
    // back (a state load) never makes a loop.
    const uint64_t oldest = shutdown_times[shutdown_resets % kShutdownLoopCount];
    if (now < oldest || now - oldest > kShutdownLoopSeconds * kMachineClockHz) return;
    static const char* const kNames[32] = {"#DE", "#DB", "NMI", "#BP", "#OF", "#BR", "#UD", "#NM", "#DF", "", "#TS",
                                           "#NP", "#SS", "#GP", "#PF", "",    "#MF", "#AC", "#MC", "",    "", "",
                                           "",    "",    "",    "",    "",    "",    "",    "",    "",    ""};
    char cause[96] = "";
    if (cpu && cpu->debug_state.shutdown_valid) {
        const uint8_t v = cpu->debug_state.shutdown_vector;
        const char* name = v < 32 && kNames[v][0] ? kNames[v] : "exception";
        std::snprintf(cause, sizeof cause, " (the last one after %s, vector %02Xh, at %04X:%08X)", name, v,
                      cpu->debug_state.shutdown_cs, cpu->debug_state.shutdown_eip);
    }
    char text[320];
    std::snprintf(text, sizeof text,
                  "The processor shut down (a triple fault) and reset %u times within %u seconds%s: the program "
                  "keeps failing the same way, perhaps it needs a processor feature this machine lacks",
                  kShutdownLoopCount, static_cast<unsigned>(kShutdownLoopSeconds), cause);
    shutdown_loop_text = text;
    Log::Print("%s", text);
}

bool KorvaneCore::ShutdownWasAskedFor() const {
    // A program leaving protected mode through the reset sets the CMOS
    // shutdown status before its triple fault (the firmware clears it on the
    // way back), and the firmware's own hard reboot after a warm start ends in
    // a triple fault in its own code. Neither is a failure.
    constexpr uint8_t kCmosShutdownStatus = 0x0F;
    if (rtc && rtc->cmos[kCmosShutdownStatus]) return true;
    if (!cpu) return false;
    const uint32_t linear = cpu->seg[SEG_CS].base + cpu->eip;
    // These are the two places where a 128 KB system BIOS appears: E0000h to FFFFFh below 1 MB,
    // and the last 20000h bytes below 4 GB.
    return (linear >= 0xE0000 && linear <= 0xFFFFF) || linear >= 0xFFFE0000u;
}

void KorvaneCore::ResetCpu() {
    if (trace) trace->Push(kTraceMarkCpuReset, scheduler ? scheduler->now : 0, 1);
    // Has to come before the resets below: ShutdownWasAskedFor looks at the CS base and EIP where
    // the processor stopped, and cpu->Reset replaces them.
    if (board && (board->reset_sources & SystemBoard::kResetShutdown) && !ShutdownWasAskedFor()) NoteShutdownReset();
    if (board) board->CarryOutReset();
    if (cpu) {
        cpu->Reset();
        // Reset sets CR0.CD again: the active bus record follows it.
        cpu_timing->RefreshTiming(*cpu);
    }
}

void KorvaneCore::SetMixerVolumes(const float* volumes, int count, bool mute_all) {
    if (!sound) return;
    // Values beyond the eighth are ignored, and with fewer than eight the remaining volumes keep
    // what they had.
    const int n = count < 8 ? count : 8;
    for (int i = 0; i < n; ++i) sound->volumes[i] = volumes[i];
    sound->mute_all = mute_all ? 1 : 0;
}

bool KorvaneCore::StartVgmRecording(const char* path, const char* title) {
    if (!powered || !sound || !path) return false;
    SoundSystem& s = *sound;
    // A recording that is still running is ended first, even if this call then fails because the
    // sound card has no OPL chip.
    StopVgmRecording();
    if (s.opl_chips <= 0) return false;
    const bool opl3 = s.opl3 != 0;
    if (!s.vgm.Start(path, opl3 ? 14318180u : 3579545u, title ? title : "", "IBM PC/AT",
                     "Created with Korvane " KORVANE_VERSION_TEXT, opl3, s.opl_chips == 2))
        return false;
    // The file begins from the chips' present state.
    for (int chip = 0; chip < s.opl_chips; ++chip) {
        const Opl3& o = *s.opl[chip];
        if (opl3) {
            // Register 105h switches the chip to OPL3 mode, and until then the second register
            // bank has no effect on playback, so it is written before the rest. The loop over the
            // second bank starts at 106h and does not repeat these two.
            s.vgm.WriteRegister(chip, 0x105, o.regs[0x105]);
            s.vgm.WriteRegister(chip, 0x104, o.regs[0x104]);
        }
        for (uint16_t r = 0x01; r <= 0xF5; ++r) s.vgm.WriteRegister(chip, r, o.regs[r]);
        if (opl3)
            for (uint16_t r = 0x106; r <= 0x1F5; ++r) s.vgm.WriteRegister(chip, r, o.regs[r]);
    }
    // Set only after the snapshot, so that the chips' starting state stands in the file ahead of
    // the writes that follow.
    s.vgm_active = 1;
    Log::Print("VGM recording started: %s", path);
    return true;
}

// Nothing to stop counts as success. vgm_active is cleared before the file is finished, so that no
// further register write is meant for it; false means that finishing it failed.
bool KorvaneCore::StopVgmRecording() {
    if (!sound || !sound->vgm.recording) return true;
    sound->vgm_active = 0;
    if (!sound->vgm.Stop()) return false;
    Log::Print("VGM recording stopped");
    return true;
}

bool KorvaneCore::VgmRecording() const { return sound && sound->vgm.recording; }

void KorvaneCore::SetCdPreload(bool on) {
    if (media) media->preload = on;
}

void KorvaneCore::SetMediaTempFolder(const std::string& folder) {
    if (media) media->temp_folder = folder.substr(0, 4095);
}

MidiRouter* KorvaneCore::MidiOutputRouter() { return sound ? sound->router : nullptr; }
MidiSynth* KorvaneCore::MidiOutputSynth() { return sound ? sound->midi_synth : nullptr; }

// Passes the target to fw_cfg at once instead of leaving it for the next
// ConfigureFirmwareInterface, so the firmware finds it at its next start without a power cycle.
// The directory is built again so that it carries the new value.
void KorvaneCore::SetBootTargetNow(int target) {
    SetBootTarget(target);
    if (fw_cfg) {
        fw_cfg->boot_target_set = 1;
        fw_cfg->boot_target = uint8_t(target);
        fw_cfg->BuildFileDirectory();
    }
}

bool KorvaneCore::PeekPort(uint16_t port, uint8_t* byte) {
    if (!io) return false;
    return io->Peek(port, scheduler ? scheduler->now : 0, byte);
}

void KorvaneCore::RefreshDebugChecks() {
    if (cpu) cpu->UpdateDebugChecks(cpu->debug_state.debug_mode);
}

void KorvaneCore::ReplaceBreakpoints(std::vector<Breakpoint> breakpoints, std::vector<InterruptBreakpoint> interrupts,
                                     uint16_t irq_mask, uint16_t irq_disabled) {
    if (!cpu) return;
    CpuDebugState& d = cpu->debug_state;
    d.breakpoints = std::move(breakpoints);
    d.interrupt_breakpoints = std::move(interrupts);
    cpu->UpdateDebugChecks(d.debug_mode);
    d.irq_break_mask = irq_mask;
    // Only a line that has a breakpoint can be marked as disabled: a mask of 0003h with 0006h
    // disabled leaves 0002h.
    d.irq_break_disabled = uint16_t(irq_disabled & irq_mask);
    cpu->UpdateDebugChecks(d.debug_mode);
}

void KorvaneCore::ClearAllBreakpoints() {
    if (!cpu) return;
    // The run-to target and hits that were noted but not yet acted on go as well, or the machine
    // could still stop for a breakpoint that no longer exists.
    debugger.ClearRunTo();
    cpu->debug_state.deferred_hit = 0;
    cpu->debug_state.exec_stop_hit = 0;
    ReplaceBreakpoints({}, {}, 0, 0);
    cpu->RebuildBreakpointFilter();
}

bool KorvaneCore::FindCpuRegister(const char* name, uint32_t* value) {
    return cpu != nullptr && cpu->FindRegister(name, value);
}

void KorvaneCore::SetSoundSourceMute(int source, bool mute) {
    if (sound && source >= 0 && source < kAudioSourceCount) sound->mutes[source] = mute ? 1 : 0;
}

namespace {
// The UltraSound object can exist while the configuration has no such card, so gus_present decides
// and the pointer alone is not enough.
UltraSound* FittedGus(SoundSystem* sound) { return sound && sound->gus_present ? sound->gus : nullptr; }
}  // namespace

bool KorvaneCore::SetGusDramTracking(bool on) {
    UltraSound* g = FittedGus(sound);
    if (!g) return false;
    g->SetDramTracking(on);
    return true;
}

const uint8_t* KorvaneCore::GusDram() const {
    const UltraSound* g = FittedGus(sound);
    return g ? g->dram.data() : nullptr;
}

// Hands over the marks of the 256 pages of 4 KB and clears them, so each change is reported once.
// The caller's array needs 256 entries. The result is the number of changed pages; 0 also stands
// for no card or no array.
int KorvaneCore::TakeGusDramDirtyPages(uint8_t* flags) {
    UltraSound* g = FittedGus(sound);
    if (!g || !flags) return 0;
    int n = 0;
    for (int i = 0; i < 256; ++i) {
        flags[i] = g->dram_dirty[i];
        n += flags[i] ? 1 : 0;
        g->dram_dirty[i] = 0;
    }
    return n;
}

bool KorvaneCore::WriteGusDramPage(int page, const uint8_t* bytes) {
    UltraSound* g = FittedGus(sound);
    if (!g || !bytes || page < 0 || page > 255) return false;
    // Writes past the page marks, so putting a page back does not show up as a new change. Page 2
    // starts at 2000h, and bytes has to hold a full 4096.
    std::memcpy(g->dram.data() + static_cast<size_t>(page) * 4096, bytes, 4096);
    return true;
}

bool KorvaneCore::SetFmChannelMute(int chip, int channel, bool mute) {
    if (!sound || chip < 0 || chip >= sound->opl_chips || channel < 0 || channel >= 18) return false;
    // The stored value runs opposite to the argument: 0 for a muted channel and FFFFh for one that
    // sounds.
    sound->opl[chip]->channel_mutes[channel] = mute ? 0 : 0xFFFF;
    return true;
}

void KorvaneCore::SetOplScopeCapture(bool on) {
    if (sound) sound->scope_capture = on ? 1 : 0;
}

int32_t KorvaneCore::MidiQueueMode() const { return sound && sound->router ? sound->router->mode : -1; }

void KorvaneCore::SetMidiQueueMode(int32_t mode) {
    if (sound && sound->router) sound->router->mode = mode;
}
