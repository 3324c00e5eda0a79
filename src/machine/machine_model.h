#pragma once
// The ten machine models, the processor and sound card tables, and the
// machine configuration with its checks. The video card table is the video
// cards' own (video/video_card_kind.h).

#include <cstdint>

#include "audio/sound_card_kind.h"
#include "video/video_card_kind.h"

struct ModelBusTiming;  // the processor timing model's per-model tables

constexpr int kMachineModelCount = 10;
constexpr int kCpuKindCount = 6;
constexpr int kMachineSettingCount = 23;
constexpr int kDefaultMachineModel = 2;

// Index of each machine setting in the settings and override arrays.
enum MachineSetting : int {
    kSetModel = 0,
    kSetCpuSpeed,
    kSetRam,
    kSetFpu,
    kSetTurbo,
    kSetFloppyTypeA,
    kSetFloppyTypeB,
    kSetSoundCard,
    kSetSoundIrq,
    kSetSoundDma,
    kSetMpu401,
    kSetGus,
    kSetMouse,
    kSetCdromDrive,
    kSetCdromSpeed,
    kSetVideo,
    kSetDriveTiming,
    kSetVoodoo,
    kSetNetworkCard,
    kSetNetworkPort,
    kSetNetworkIrq,
    kSetCom1Link,
    kSetCom2Link,
};

// Settings keys in the order above (section `Machine`).
extern const char* const kMachineSettingKeys[kMachineSettingCount];
// Default values of the 23 settings.
extern const int32_t kMachineSettingDefaults[kMachineSettingCount];

enum CpuKindIndex : int {
    kCpu386DX = 0,
    kCpu386SX = 1,
    kCpu486SX = 2,
    kCpu486DX2 = 3,
    kCpu486DX4 = 4,
    kCpuPentium = 5,
};

struct CpuKind {
    const char* name;
    int family;
    int fpu_on_chip;
    uint32_t signature;  // EDX after reset
    uint32_t cr0_fixed_ones;
    int bus_bits;
    int multiplier;
    int cache_kb;
    int cpuid;
    int dx4_switch;
};

constexpr uint32_t kSlotVlb = 1;
constexpr uint32_t kSlotPci = 2;

struct MachineModel {
    const char* name;
    const char* id;
    const char* description;
    const char* year;
    int valid;
    int cpu_kind;
    int fpu;  // 0 no socket, 1 socket, 2 built in
    uint32_t default_clock;
    int address_bus;  // 0 32-bit, 1 24-bit
    uint32_t slots;   // kSlotVlb, kSlotPci
    int ram_sizes[5];
    int ram_size_count;
    int floppy_drives;
    const ModelBusTiming* bus_timing;  // filled in by the timing model; may be null
    uint32_t bus_clock;
    uint32_t signature;  // 0 = the processor kind's
};

extern const MachineModel kMachineModels[kMachineModelCount];
extern const CpuKind kCpuKinds[kCpuKindCount];
// The order in which lists shown to the user present the models.
extern const int kModelDisplayOrder[kMachineModelCount];
extern const uint32_t kCdromSpeedFactors[4];
extern const uint32_t kDriveTimingFactors[2];

// Address mask of a model's address bus.
uint32_t ModelAddressMask(int model);
// Index of the model whose id is `id`, or -1.
int FindModelById(const char* id);

struct MachineConfig {
    int32_t model = kDefaultMachineModel;
    uint32_t cpu_kind = 0;
    uint32_t ram_bytes = 0;
    uint32_t floppy_drives = 2;
    uint8_t floppy_type_a = 4;
    uint8_t floppy_type_b = 4;
    uint32_t cpu_clock = 0;
    uint8_t hard_disk_present = 0;
    uint8_t fpu_present = 0;
    uint32_t turbo = 1;
    uint8_t sound_card = 6;
    uint8_t sound_irq = 5;
    uint8_t sound_dma = 1;
    uint8_t mpu401 = 1;
    uint8_t gus = 0;
    uint8_t mouse = 1;
    uint8_t cdrom_drive = 3;
    uint8_t cdrom_speed = 2;
    uint8_t video_card = 2;
    uint8_t drive_timing = 0;
    uint8_t voodoo = 0;
    uint8_t network_card = 0;
    uint16_t network_port = 0x300;
    uint8_t network_irq = 10;
    uint8_t com1_link = 0;
    uint8_t com2_link = 0;
};

constexpr int kConfigMessageCount = 9;
constexpr int kConfigMessageSize = 192;

struct ConfigurationCheck {
    int32_t model_overridden = 0;
    int32_t cpu_speed_overridden = 0;  // 2: no clock given at all
    int32_t ram_overridden = 0;
    int32_t fpu_overridden = 0;  // 2: the model has the coprocessor built in
    int32_t turbo_overridden = 0;
    const char* override_game_name = nullptr;
    int32_t message_count = 0;
    char messages[kConfigMessageCount][kConfigMessageSize] = {};

    void AddMessage(const char* fmt, ...);
};

// Inputs of a configuration check that come from outside the settings.
struct ConfigurationInputs {
    const int32_t* settings = nullptr;   // 23 values
    const int32_t* overrides = nullptr;  // 23 values, -1 = none
    bool overrides_from_game = false;
    const char* override_game_name = nullptr;  // null when no game's overrides are in force
    bool hard_disk_present = false;
    int floppy_cmos_type[2] = {4, 4};  // from the disks in the drives
};

// The video card index the model takes for a requested one.
int ResolveVideoCard(int model, int requested);
// Clamps a configuration to what its model can be.
void NormalizeMachineConfig(MachineConfig* config);
// Builds a configuration and its messages from settings and overrides.
void CheckMachineConfiguration(const ConfigurationInputs& in, MachineConfig* config, ConfigurationCheck* check);
// True when the difference between two configurations needs a restart.
bool MachineConfigNeedsRestart(const MachineConfig& running, const MachineConfig& pending);
