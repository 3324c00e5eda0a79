/*
 * Holds the tables of machine models and processors and turns raw settings into a configuration a
 * model can really have. CheckMachineConfiguration lays overrides over settings and settings over
 * defaults, builds a draft configuration, has NormalizeMachineConfig bend it to the model, then
 * compares what was asked with what came out to word the messages. Both functions send the video
 * choice through ResolveVideoCard, and in that order, since normalizing no longer knows an
 * automatic choice. The tables are constant and tied together by index, so their order is part of
 * their meaning.
 */
#include "machine/machine_model.h"

#include "cpu/timing/cpu_timing.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

// Position is the link: entry i here, in the defaults, in kOverrideFromOne and in the
// MachineSetting enum is the same setting. A new setting goes into all four at the same place.
const char* const kMachineSettingKeys[kMachineSettingCount] = {
    "Model",       "CPUSpeed", "RAM",         "FPU",         "Turbo",      "FloppyTypeA", "FloppyTypeB", "SoundCard",
    "SoundIRQ",    "SoundDMA", "MPU401",      "GUS",         "Mouse",      "CDROMDrive",  "CDROMSpeed",  "Video",
    "DriveTiming", "Voodoo",   "NetworkCard", "NetworkPort", "NetworkIRQ", "COM1Link",    "COM2Link",
};

// Some defaults lie outside the real choices on purpose and mean "decide later": CPUSpeed -1 ends
// as the model's own clock, Video -1 as the best card for its slots, DriveTiming -1 depends on
// whether a game's overrides apply, and floppy type 0 takes the type passed in with the inputs.
const int32_t kMachineSettingDefaults[kMachineSettingCount] = {
    2, -1, 8, 1, 1, 0, 0, 6, 5, 1, 1, 0, 1, 3, 2, -1, -1, 0, 0, 0x300, 10, 0, 0,
};

// Settings whose override counts only from 1 up (0 also means none).
static const bool kOverrideFromOne[kMachineSettingCount] = {
    false, true,  true,  false, false, true,  true,  false, true, true,  false, false,
    false, false, false, false, false, false, false, true,  true, false, false,
};

// The Model setting is an index into this table, so moving a row changes what a stored setting
// selects; kDefaultMachineModel (2) is the 486DX2-66. RAM sizes are in MB and must rise, because
// NormalizeMachineConfig takes the first that is large enough and treats the last as the maximum.
const MachineModel kMachineModels[kMachineModelCount] = {
    {"386SX-20",
     "386sx_20",
     "Generic 386SX AT",
     "1989",
     1,
     kCpu386SX,
     1,
     20000000,
     1,
     0,
     {1, 2, 4, 8, 16},
     5,
     2,
     &kBusTiming386Sx20,
     20000000,
     0},
    {"386DX-33",
     "386dx_33",
     "Generic 386DX AT",
     "1989",
     1,
     kCpu386DX,
     1,
     33000000,
     0,
     0,
     {1, 2, 4, 8, 16},
     5,
     2,
     &kBusTiming386Dx33,
     33000000,
     0},
    {"486DX2-66",
     "486dx2_66",
     "Generic 486DX2 AT",
     "1992",
     1,
     kCpu486DX2,
     2,
     66000000,
     0,
     kSlotVlb,
     {4, 8, 16, 32, 64},
     5,
     2,
     &kBusTiming486Dx2,
     33000000,
     0},
    {"486SX-33",
     "486sx_33",
     "Generic 486SX AT",
     "1992",
     1,
     kCpu486SX,
     1,
     33000000,
     0,
     kSlotVlb,
     {4, 8, 16, 32, 64},
     5,
     2,
     &kBusTiming486Dx2,
     33000000,
     0},
    {"486DX4-100",
     "486dx4_100",
     "Generic 486DX4 AT",
     "1994",
     1,
     kCpu486DX4,
     2,
     100000000,
     0,
     kSlotVlb,
     {4, 8, 16, 32, 64},
     5,
     2,
     &kBusTiming486Dx4,
     33333333,
     0},
    {"Pentium 75",
     "pentium_75",
     "Generic Pentium 430FX",
     "1994",
     1,
     kCpuPentium,
     2,
     75000000,
     0,
     kSlotPci,
     {8, 16, 32, 64, 128},
     5,
     2,
     &kBusTimingP75,
     50000000,
     0x521},
    {"Pentium 90",
     "pentium_90",
     "Generic Pentium 430FX",
     "1994",
     1,
     kCpuPentium,
     2,
     90000000,
     0,
     kSlotPci,
     {8, 16, 32, 64, 128},
     5,
     2,
     &kBusTimingP90,
     60000000,
     0x521},
    {"Pentium 133",
     "pentium_133",
     "Generic Pentium 430FX",
     "1995",
     1,
     kCpuPentium,
     2,
     133333333,
     0,
     kSlotPci,
     {8, 16, 32, 64, 128},
     5,
     2,
     &kBusTimingP133,
     66666667,
     0x525},
    {"Pentium 166",
     "pentium_166",
     "Generic Pentium 430FX",
     "1996",
     1,
     kCpuPentium,
     2,
     166666667,
     0,
     kSlotPci,
     {8, 16, 32, 64, 128},
     5,
     2,
     &kBusTimingP133,
     66666667,
     0x52C},
    {"Pentium 200",
     "pentium_200",
     "Generic Pentium 430FX",
     "1996",
     1,
     kCpuPentium,
     2,
     200000000,
     0,
     kSlotPci,
     {8, 16, 32, 64, 128},
     5,
     2,
     &kBusTimingP133,
     66666667,
     0x52C},
};

// Rows follow CpuKindIndex, which the models' cpu_kind uses.
const CpuKind kCpuKinds[kCpuKindCount] = {
    {"80386DX", 3, 0, 0x0308, 0x7FFFFFE0, 32, 1, 0, 0, 0}, {"80386SX", 3, 0, 0x2308, 0x7FFFFFF0, 16, 1, 0, 0, 0},
    {"80486SX", 4, 0, 0x0420, 0x10, 32, 1, 8, 0, 0},       {"80486DX2", 4, 1, 0x0433, 0x10, 32, 2, 8, 0, 0},
    {"80486DX4", 4, 1, 0x0480, 0x10, 32, 3, 16, 1, 1},     {"Pentium", 5, 1, 0x0521, 0x10, 64, 1, 16, 1, 0},
};

// Holds model indexes, each once. The 486SX-33 (3) is listed before the 486DX2-66 (2) without
// moving either in the model table.
const int kModelDisplayOrder[kMachineModelCount] = {0, 1, 3, 2, 4, 5, 6, 7, 8, 9};
const uint32_t kCdromSpeedFactors[4] = {1, 2, 4, 8};
const uint32_t kDriveTimingFactors[2] = {1, 16};

// A 24-bit bus reaches 16 MB, which is also the largest RAM size of the 386SX-20, the one model
// that has it. An index out of range gets the default model's mask.
uint32_t ModelAddressMask(int model) {
    if (model < 0 || model >= kMachineModelCount) model = kDefaultMachineModel;
    return kMachineModels[model].address_bus == 1 ? 0x00FFFFFFu : 0xFFFFFFFFu;
}

// Compares the id exactly, case included, not the display name. Null gives -1 like an unknown id,
// so check the result before indexing with it.
int FindModelById(const char* id) {
    if (!id) return -1;
    for (int i = 0; i < kMachineModelCount; ++i)
        if (std::strcmp(kMachineModels[i].id, id) == 0) return i;
    return -1;
}

// Text beyond 191 characters is cut, and once the array is full further messages are dropped
// silently. CheckMachineConfiguration adds at most seven, so a new check there has to keep within
// the nine places.
void ConfigurationCheck::AddMessage(const char* fmt, ...) {
    if (message_count < 0 || message_count >= kConfigMessageCount) return;
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(messages[message_count], kConfigMessageSize, fmt, args);
    va_end(args);
    ++message_count;
}

int ResolveVideoCard(int model, int requested) {
    if (model < 0 || model >= kMachineModelCount) model = kDefaultMachineModel;
    uint32_t slots = kMachineModels[model].slots;
    // The cast makes negative numbers huge, so -1 and anything above 5 both mean automatic: 5 with
    // PCI, else 4 with VLB, else 3.
    if (static_cast<uint32_t>(requested) > 5) {
        if (slots & kSlotPci) return 5;
        if (slots & kSlotVlb) return 4;
        return 3;
    }
    // A card whose slot is missing becomes 3, not the model's best: on a VLB model a card that
    // needs PCI gives 3, while -1 gives 4.
    if (kVideoCards[requested].needs_vlb && !(slots & kSlotVlb)) return 3;
    if (kVideoCards[requested].needs_pci && !(slots & kSlotPci)) return 3;
    return requested;
}

// Works in place, and a second pass changes nothing. Floppy types and hard_disk_present pass
// through untouched.
void NormalizeMachineConfig(MachineConfig* c) {
    // The range test must stay first, as it guards the table access; the cast makes it catch
    // negative models too.
    if (static_cast<uint32_t>(c->model) >= kMachineModelCount || !kMachineModels[c->model].valid)
        c->model = kDefaultMachineModel;
    const MachineModel& m = kMachineModels[c->model];
    c->cpu_kind = static_cast<uint32_t>(m.cpu_kind);
    c->floppy_drives = static_cast<uint32_t>(m.floppy_drives);

    // Rounds up to whole MB. The sum is done in 64 bits because 0xFFFFFFFF would wrap to 0 MB in
    // 32; here it gives 4096. Zero asks for 8 MB.
    uint32_t wanted =
        c->ram_bytes == 0 ? 8 : static_cast<uint32_t>((static_cast<uint64_t>(c->ram_bytes) + 0xFFFFF) >> 20);
    // Starting from the largest size covers requests no size can meet. With 4, 8, 16, 32 and 64 MB
    // on offer, 12 becomes 16 and 100 becomes 64.
    int chosen = m.ram_sizes[m.ram_size_count - 1];
    for (int i = 0; i < m.ram_size_count; ++i) {
        if (static_cast<uint32_t>(m.ram_sizes[i]) >= wanted) {
            chosen = m.ram_sizes[i];
            break;
        }
    }
    c->ram_bytes = static_cast<uint32_t>(chosen) * 1048576u;

    // A built-in coprocessor can't be switched off, and one without a socket can't be switched on;
    // only a socket leaves the choice to the caller.
    if (m.fpu == 2)
        c->fpu_present = 1;
    else if (m.fpu == 1)
        c->fpu_present = c->fpu_present ? 1 : 0;
    else
        c->fpu_present = 0;

    c->turbo = c->turbo ? 1 : 0;
    c->gus = c->gus ? 1 : 0;
    c->voodoo = (c->voodoo && (m.slots & kSlotPci)) ? 1 : 0;

    if (c->sound_card > 6) c->sound_card = 6;
    c->sound_irq = c->sound_irq == 7 ? 7 : 5;
    c->sound_dma = c->sound_dma == 3 ? 3 : 1;
    if (c->mpu401 > 2) c->mpu401 = 1;
    if (c->mouse > 2) c->mouse = 1;
    if (c->cdrom_drive > 4) c->cdrom_drive = 3;
    if (c->cdrom_speed > 3) c->cdrom_speed = 2;
    if (c->drive_timing > 1) c->drive_timing = 0;
    if (c->network_card > 1) c->network_card = 0;
    if (c->com1_link > 2) c->com1_link = 0;
    if (c->com2_link > 2) c->com2_link = 0;

    // An automatic choice has to be resolved before this point: -1 stored in the byte is 255 and
    // would end as card 3 even on a PCI model.
    if (c->video_card > 5) c->video_card = 3;
    c->video_card = static_cast<uint8_t>(ResolveVideoCard(c->model, c->video_card));

    switch (c->network_port) {
        case 0x300:
        case 0x320:
        case 0x340:
        case 0x360: break;
        default: c->network_port = 0x300;
    }
    switch (c->network_irq) {
        case 3:
        case 4:
        case 5:
        case 9:
        case 10:
        case 11:
        case 12:
        case 15: break;
        default: c->network_irq = 10;
    }
    // Zero stands for "no clock asked"; any other value is kept, even if it differs from the
    // model's.
    if (c->cpu_clock == 0) c->cpu_clock = m.default_clock;
}

// The caller's config is written once, at the end, while check is filled along the way; both must
// be valid pointers.
void CheckMachineConfiguration(const ConfigurationInputs& in, MachineConfig* config, ConfigurationCheck* check) {
    int32_t eff[kMachineSettingCount];
    bool overridden[kMachineSettingCount];
    for (int i = 0; i < kMachineSettingCount; ++i) {
        int32_t o = in.overrides ? in.overrides[i] : -1;
        // For most settings 0 is a real choice and overrides, such as sound card 0. For those
        // marked in kOverrideFromOne it doesn't: a RAM override of 0 leaves the user's setting in
        // force.
        overridden[i] = kOverrideFromOne[i] ? o >= 1 : o >= 0;
        eff[i] = overridden[i] ? o : (in.settings ? in.settings[i] : kMachineSettingDefaults[i]);
    }

    ConfigurationCheck& k = *check;
    k = ConfigurationCheck();
    k.model_overridden = overridden[kSetModel];
    k.cpu_speed_overridden = overridden[kSetCpuSpeed];
    k.ram_overridden = overridden[kSetRam];
    k.fpu_overridden = overridden[kSetFpu];
    k.turbo_overridden = overridden[kSetTurbo];

    MachineConfig c;
    // Kept apart from c.model, which is already replaced by the default if out of range, so that
    // the message below can still tell an unknown model was asked for.
    int32_t asked_model = eff[kSetModel];
    c.model = static_cast<uint32_t>(asked_model) < kMachineModelCount ? asked_model : kDefaultMachineModel;
    const MachineModel& m = kMachineModels[c.model];
    c.cpu_clock =
        eff[kSetCpuSpeed] > 0 ? static_cast<uint32_t>(static_cast<uint64_t>(eff[kSetCpuSpeed]) * 1000000u) : 0;

    // The size is checked in MB before it becomes bytes: a size that does not
    // fit 32 bits asks for more than any model takes instead of wrapping.
    int64_t ram_mb = eff[kSetRam];
    if (ram_mb < 1) ram_mb = (m.slots & kSlotPci) ? 16 : 8;
    c.ram_bytes = ram_mb >= 4096 ? 0xFFFFFFFFu : static_cast<uint32_t>(ram_mb << 20);

    c.hard_disk_present = in.hard_disk_present ? 1 : 0;
    c.fpu_present = eff[kSetFpu] != 0;
    c.turbo = eff[kSetTurbo] != 0;
    // Has to be noted before NormalizeMachineConfig fills in the model's clock and the zero is
    // gone.
    if (c.cpu_clock == 0) k.cpu_speed_overridden = 2;

    c.floppy_type_a = static_cast<uint8_t>(
        eff[kSetFloppyTypeA] >= 1 && eff[kSetFloppyTypeA] <= 5 ? eff[kSetFloppyTypeA] : in.floppy_cmos_type[0]);
    c.floppy_type_b = static_cast<uint8_t>(
        eff[kSetFloppyTypeB] >= 1 && eff[kSetFloppyTypeB] <= 5 ? eff[kSetFloppyTypeB] : in.floppy_cmos_type[1]);

    // One unsigned comparison tests both ends, since negatives turn huge. It looks at the full
    // value before the narrowing to a byte, where 256 would pass as 0.
    auto in_range = [](int32_t v, int32_t hi) { return static_cast<uint32_t>(v) <= static_cast<uint32_t>(hi); };
    c.sound_card = static_cast<uint8_t>(in_range(eff[kSetSoundCard], 6) ? eff[kSetSoundCard] : 6);
    c.sound_irq = static_cast<uint8_t>(eff[kSetSoundIrq]);
    c.sound_dma = static_cast<uint8_t>(eff[kSetSoundDma]);
    c.mpu401 = static_cast<uint8_t>(in_range(eff[kSetMpu401], 2) ? eff[kSetMpu401] : 1);
    c.gus = eff[kSetGus] > 0;
    c.voodoo = eff[kSetVoodoo] > 0;
    c.mouse = static_cast<uint8_t>(in_range(eff[kSetMouse], 2) ? eff[kSetMouse] : 1);
    c.cdrom_drive = static_cast<uint8_t>(in_range(eff[kSetCdromDrive], 4) ? eff[kSetCdromDrive] : 3);
    c.cdrom_speed = static_cast<uint8_t>(in_range(eff[kSetCdromSpeed], 3) ? eff[kSetCdromSpeed] : 2);
    c.network_card = eff[kSetNetworkCard] > 0;
    c.network_port = static_cast<uint16_t>(eff[kSetNetworkPort]);
    c.network_irq = static_cast<uint8_t>(eff[kSetNetworkIrq]);
    c.com1_link = static_cast<uint8_t>(eff[kSetCom1Link] < 1 ? 0 : eff[kSetCom1Link]);
    c.com2_link = static_cast<uint8_t>(eff[kSetCom2Link] < 1 ? 0 : eff[kSetCom2Link]);
    int32_t dt = eff[kSetDriveTiming];
    // Anything but 0 or 1 is automatic: 1 when the overrides come from a game, else 0.
    c.drive_timing = static_cast<uint8_t>(dt == 0 || dt == 1 ? dt : (in.overrides_from_game ? 1 : 0));
    c.video_card = static_cast<uint8_t>(ResolveVideoCard(c.model, eff[kSetVideo]));

    k.override_game_name = in.override_game_name;
    k.message_count = 0;
    // From here on c is what the machine gets and eff what was asked; the messages rest on the
    // difference, so they must come after this call.
    NormalizeMachineConfig(&c);
    if (m.fpu == 2) k.fpu_overridden = 2;

    if (static_cast<uint32_t>(asked_model) >= kMachineModelCount || !kMachineModels[asked_model].valid)
        k.AddMessage("Unknown model, the %s runs", kMachineModels[c.model].name);
    if (eff[kSetFpu] > 0 && !c.fpu_present) k.AddMessage("This machine has no socket for an FPU");
    if (eff[kSetVideo] == 4 && c.video_card != 4)
        k.AddMessage("This machine has no VL-Bus slot");
    else if (eff[kSetVideo] == 5 && c.video_card != 5)
        k.AddMessage("This machine has no PCI slot");
    if (eff[kSetVoodoo] > 0 && !c.voodoo) k.AddMessage("This machine has no PCI slot for the 3dfx Voodoo");
    // Only an override is reported; a RAM size from the settings is adjusted silently. An override
    // of 12 on the 486DX2-66 reports 16 MB.
    if (k.ram_overridden == 1 && static_cast<int64_t>(c.ram_bytes >> 20) != eff[kSetRam])
        k.AddMessage("The %s takes no %d MB, it has %u MB", kMachineModels[c.model].name, eff[kSetRam],
                     c.ram_bytes >> 20);
    if (c.network_card) {
        if (c.network_port == 0x320 && c.mpu401 != 0)
            k.AddMessage("The network card at %03Xh shares %s", c.network_port, "330h with the MPU-401");
        else if (c.network_port == 0x360)
            k.AddMessage("The network card at %03Xh shares %s", c.network_port, "376h with IDE and 378h with LPT1");
        const SoundCardKind& sc = kSoundCards[c.sound_card];
        // The UltraSound is taken to use IRQ 5, or 7 when a card with a DSP holds 5. The network
        // card can't have 7, so the two clash only on 5.
        unsigned gus_irq = (sc.dsp_major != 0 && c.sound_irq == 5) ? 7 : 5;
        const char* with = nullptr;
        // The first match wins, so one sharer is named even if there are more. IRQ 10 and 11 never
        // match. The setting itself stays as chosen.
        if (c.network_irq == c.sound_irq && sc.dsp_major != 0)
            with = "the sound card";
        else if (c.gus && c.network_irq == gus_irq)
            with = "the UltraSound";
        else if (c.network_irq == 3)
            with = "COM2";
        else if (c.network_irq == 4)
            with = "COM1";
        else if (c.network_irq == 9)
            with = c.mpu401 ? "video and the MPU-401" : "video";
        else if (c.network_irq == 12 && c.mouse == 1)
            with = "the PS/2 mouse";
        else if (c.network_irq == 15)
            with = "IDE";
        if (with) k.AddMessage("The network card shares IRQ %u with %s", static_cast<unsigned>(c.network_irq), with);
    }
    *config = c;
}

// Compare normalized configurations: a clock of 0 and the model's own clock written out mean the
// same but count as a difference here. Changes to other fields, such as sound, video or network,
// return false.
bool MachineConfigNeedsRestart(const MachineConfig& a, const MachineConfig& b) {
    return a.model != b.model || a.cpu_kind != b.cpu_kind || a.ram_bytes != b.ram_bytes ||
           a.floppy_drives != b.floppy_drives || a.cpu_clock != b.cpu_clock ||
           a.hard_disk_present != b.hard_disk_present || a.fpu_present != b.fpu_present;
}
