#pragma once
// Mutable access to the machine's devices for the machine's own files and
// the tests. The desktop may not include this header (the build's include
// check refuses it there): it reads through KorvaneCore's const views and
// changes the machine through the verbs.

#include <memory>

#include "machine/korvane_core.h"

struct KorvaneCoreAccess {
    explicit KorvaneCoreAccess(KorvaneCore& core)
        : sound(core.sound),
          firmware(core.firmware),
          host_input(core.host_input),
          key_map(core.key_map),
          keyboard_mapper(core.keyboard_mapper),
          gamepad_input(core.gamepad_input),
          media(core.media),
          memory(core.memory),
          cpu(core.cpu),
          fpu(core.fpu),
          io(core.io),
          pic(core.pic),
          pit(core.pit),
          dma(core.dma),
          board(core.board),
          pci(core.pci),
          pci_host_bridge(core.pci_host_bridge),
          pci_isa_bridge(core.pci_isa_bridge),
          kbc(core.kbc),
          keyboard(core.keyboard),
          mouse(core.mouse),
          serial(core.serial),
          parallel(core.parallel),
          joystick(core.joystick),
          ne2000(core.ne2000),
          net_link(core.net_link),
          rtc(core.rtc),
          fw_cfg(core.fw_cfg),
          bios_debug_console(core.bios_debug_console),
          guest_port(core.guest_port),
          scheduler(core.scheduler),
          video(core.video),
          cdrom_media(core.cdrom_media),
          cd_audio(core.cd_audio),
          cd_control(core.cd_control),
          floppy(core.floppy),
          ide(core.ide),
          trace(core.trace),
          profiler(core.profiler) {}

    SoundSystem*& sound;
    FirmwareSet*& firmware;
    HostInput*& host_input;
    KeyMap*& key_map;
    KeyboardMapper*& keyboard_mapper;
    GamepadInput*& gamepad_input;
    Media*& media;
    MemoryBus*& memory;
    Cpu*& cpu;
    Fpu*& fpu;
    IoBus*& io;
    Pic*& pic;
    Pit*& pit;
    Dma*& dma;
    SystemBoard*& board;
    PciBus*& pci;
    PciHostBridge*& pci_host_bridge;
    PciIsaBridge*& pci_isa_bridge;
    KeyboardController*& kbc;
    Keyboard*& keyboard;
    Mouse*& mouse;
    SerialPorts*& serial;
    ParallelPort*& parallel;
    Joystick*& joystick;
    Ne2000*& ne2000;
    NetLink*& net_link;
    Rtc*& rtc;
    FwCfg*& fw_cfg;
    BiosDebugConsole*& bios_debug_console;
    GuestPort*& guest_port;
    MachineScheduler*& scheduler;
    VideoCard*& video;
    CdRomMedia*& cdrom_media;
    CdAudioPlayer*& cd_audio;
    CdAudioControl*& cd_control;
    FloppyController*& floppy;
    IdeController*& ide;
    TraceLogger*& trace;
    CpuProfiler*& profiler;

    // The ATAPI drive when the configuration fits one, else null.
    AtapiCdRom* CdRomDrive() const;
};

// The devices of a machine, as plain pointers that can be assigned.
inline KorvaneCoreAccess CoreDevices(KorvaneCore& core) { return KorvaneCoreAccess(core); }
inline KorvaneCoreAccess CoreDevices(KorvaneCore* core) { return KorvaneCoreAccess(*core); }
inline KorvaneCoreAccess CoreDevices(const std::unique_ptr<KorvaneCore>& core) { return KorvaneCoreAccess(*core); }
