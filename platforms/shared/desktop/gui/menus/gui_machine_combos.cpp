// The machine setting combos: each works out what it shows (rows, preview,
// enabled state, tooltip) from the record in scope and the pending
// configuration, draws it, and writes a picked row back into the record.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "front/config.h"
#include "front/emu.h"
#include "gui/gui.h"
#include "gui/menus/gui_machine.h"
#include "machine/korvane_core.h"
#include "machine/machine_model.h"

// Each combo passes through three steps in a frame: gui_machine_combo_model builds a GuiComboModel
// by value, DrawCombo shows it and returns the index of a clicked row, and gui_machine_combo_pick
// stores that row's value through Set. Reads and writes of the settings go through this pointer,
// which starts at the global record and may be aimed at another one. Labels that depend on the
// model follow the pending configuration, and emu_core may be null, in which case the record's
// model stands in. The gui_machine_* functions at the end wrap the combos in menus and return true
// when something was picked or toggled.
ConfigMachine* gui_machine_settings = &config_machine;

namespace {

constexpr const char* kReset = "Reset the emulator to apply changes.";

// The fixed part of a combo. The id starts with "##", so ImGui draws no label beside the box;
// section and key are what gui_setting_origin is asked with.
struct ItemInfo {
    const char* label;
    const char* id;
    const char* section;  // of the game files; null: no game key
    const char* key;
};

// Indexed by GuiMachineItem, so the rows must stand in the enum's order. A row left out would
// still compile: the later ones would shift up and the last would hold null pointers. Both "IRQ"
// rows share a label and are told apart by their ids.
const ItemInfo kItems[kGuiMachineItemCount] = {
    {"Model", "##machine_model", "machine", "model"},
    {"CPU Speed", "##machine_cpu_speed", "machine", "cpu_mhz"},
    {"Main RAM", "##machine_ram", "machine", "ram_mb"},
    {"FPU", "##machine_fpu", "machine", "fpu"},
    {"Floppy A", "##machine_floppy_a", "machine", "floppy_a_type"},
    {"Floppy B", "##machine_floppy_b", "machine", "floppy_b_type"},
    {"Sound Card", "##machine_sound_card", "sound", "card"},
    {"IRQ", "##machine_sound_irq", "sound", "irq"},
    {"DMA", "##machine_sound_dma", "sound", "dma"},
    {"MPU-401", "##machine_sound_mpu", "sound", "mpu"},
    {"Video Card", "##machine_video_card", "machine", "video"},
    {"Mouse", "##machine_mouse", "input", "mouse"},
    {"Network Card", "##machine_network_card", "network", "card"},
    {"Port", "##machine_network_port", "network", "port"},
    {"IRQ", "##machine_network_irq", "network", "irq"},
    {"COM1", "##machine_com1", "network", "com1"},
    {"COM2", "##machine_com2", "network", "com2"},
    {"CD-ROM Drive", "##machine_cdrom_drive", nullptr, nullptr},
    {"CD-ROM Speed", "##machine_cdrom_speed", "machine", "cdrom_speed"},
    {"Drive Timing", "##machine_drive_timing", "machine", "drive_timing"},
};

// A label for a stored value that need not equal its position, unlike the label arrays AddIndexed
// takes.
struct Choice {
    const char* label;
    int32_t value;
};
// The first entry doubles as the fallback: ValueLabel shows it, and AddChoices marks it, for a
// stored value that is not in the table. The entry counts are written as numbers where the tables
// are used, so a new entry also needs those calls changed, both in ValueLabel and in
// gui_machine_combo_model.
const Choice kPorts[] = {{"300h", 0x300},
                         {"320h, shares 330h with the MPU-401", 0x320},
                         {"340h", 0x340},
                         {"360h, shares 376h with IDE and 378h with LPT1", 0x360}};
const Choice kNetworkIrqs[] = {{"IRQ 10", 10},
                               {"IRQ 11", 11},
                               {"IRQ 3, shared with COM2", 3},
                               {"IRQ 4, shared with COM1", 4},
                               {"IRQ 5, shared with the sound card", 5},
                               {"IRQ 9, shared with video and the MPU-401", 9},
                               {"IRQ 12, shared with the PS/2 mouse", 12},
                               {"IRQ 15, shared with IDE", 15}};
const Choice kNetworkCards[] = {{"None", 0}, {"NE2000 (ISA)", 1}};
const Choice kLinks[] = {{"None", 0}, {"Null Modem", 1}, {"Modem", 2}};
// Listed in the order the menu shows, not by value; rows are matched by value, so Off can be 0 and
// still come last.
const Choice kMpuModes[] = {{"Intelligent", 1}, {"UART Only", 2}, {"Off", 0}};
const Choice kTimings[] = {{"Auto", -1}, {"Real", 0}, {"Fast", 1}};

// Reads a setting as one integer type so that the model code can treat the items alike. It serves
// the record in scope and the game's defaults record. An unknown item reads as 0.
int32_t Get(const ConfigMachine& m, int item) {
    switch (item) {
        case kGuiMachineModel: return m.Model;
        case kGuiMachineCpuSpeed: return m.CPUSpeed;
        case kGuiMachineRam: return m.RAM;
        case kGuiMachineFpu: return m.FPU ? 1 : 0;
        case kGuiMachineFloppyA: return m.FloppyTypeA;
        case kGuiMachineFloppyB: return m.FloppyTypeB;
        case kGuiMachineSoundCard: return m.SoundCard;
        case kGuiMachineSoundIrq: return m.SoundIRQ;
        case kGuiMachineSoundDma: return m.SoundDMA;
        case kGuiMachineMpu401: return m.MPU401;
        case kGuiMachineVideoCard: return m.Video;
        case kGuiMachineMouse: return m.Mouse;
        case kGuiMachineNetworkCard: return m.NetworkCard;
        case kGuiMachineNetworkPort: return m.NetworkPort;
        case kGuiMachineNetworkIrq: return m.NetworkIRQ;
        case kGuiMachineCom1: return m.COM1Link;
        case kGuiMachineCom2: return m.COM2Link;
        case kGuiMachineCdromDrive: return m.CDROMDrive;
        case kGuiMachineCdromSpeed: return m.CDROMSpeed;
        case kGuiMachineDriveTiming: return m.DriveTiming;
        default: return 0;
    }
}

// The counterpart of Get and must cover the same items: one missing here would show its rows, but
// a pick would be dropped silently by the default case.
void Set(ConfigMachine& m, int item, int32_t v) {
    switch (item) {
        case kGuiMachineModel: m.Model = v; break;
        case kGuiMachineCpuSpeed: m.CPUSpeed = v; break;
        case kGuiMachineRam: m.RAM = v; break;
        case kGuiMachineFpu: m.FPU = v != 0; break;
        case kGuiMachineFloppyA: m.FloppyTypeA = v; break;
        case kGuiMachineFloppyB: m.FloppyTypeB = v; break;
        case kGuiMachineSoundCard: m.SoundCard = v; break;
        case kGuiMachineSoundIrq: m.SoundIRQ = v; break;
        case kGuiMachineSoundDma: m.SoundDMA = v; break;
        case kGuiMachineMpu401: m.MPU401 = v; break;
        case kGuiMachineVideoCard: m.Video = v; break;
        case kGuiMachineMouse: m.Mouse = v; break;
        case kGuiMachineNetworkCard: m.NetworkCard = v; break;
        case kGuiMachineNetworkPort: m.NetworkPort = v; break;
        case kGuiMachineNetworkIrq: m.NetworkIRQ = v; break;
        case kGuiMachineCom1: m.COM1Link = v; break;
        case kGuiMachineCom2: m.COM2Link = v; break;
        case kGuiMachineCdromDrive: m.CDROMDrive = v; break;
        case kGuiMachineCdromSpeed: m.CDROMSpeed = v; break;
        case kGuiMachineDriveTiming: m.DriveTiming = v; break;
        default: break;
    }
}

// Declared apart from its definition because GCC takes the attribute on a declaration, not after
// the declarator of a definition. It has the compiler check the arguments, which start at
// parameter 2, against the format in parameter 1.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
    // Longer texts are cut at 255 characters, with the terminator kept by vsnprintf. The return
    // makes a std::string from the buffer, so nothing points into it afterwards.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Drops the fraction: 33333333 Hz gives 33. The CPU speed rows compare this whole number with
// their own speeds to find the "(Original)" one.
int Mhz(uint32_t hz) { return static_cast<int>(hz / 1000000u); }

// The pending configuration's model, or the setting's when there is no machine.
int PendingModel() {
    int model = emu_core ? emu_core->pending_config.model : gui_machine_settings->Model;
    // Callers index kMachineModels with the result unchecked, so a model number outside the table,
    // as a settings record may hold, is replaced by the default model here.
    return model >= 0 && model < kMachineModelCount ? model : kDefaultMachineModel;
}

// The index in kVideoCards of the card that "Model Default" stands for. The fastest slot wins: PCI
// is tested before VLB, so a model with both gets 5, and one with neither gets 3. The model must
// already be in range.
int ModelCard(int model) {
    uint32_t slots = kMachineModels[model].slots;
    return (slots & kSlotPci) ? 5 : (slots & kSlotVlb) ? 4 : 3;
}

// The range test comes before the table access because the card number is a raw setting; -1, 0 and
// numbers past the table all give false.
bool CardHasDsp(int32_t card) { return card > 0 && card < kSoundCardCount && kSoundCards[card].dsp_major != 0; }

// The label a value shows in a table of choices; `fallback` for a value outside it.
const char* ChoiceLabel(const Choice* table, int count, int32_t value, int fallback) {
    // For example, 0x340 in kPorts gives "340h", while 0x310 matches nothing and gives the
    // fallback entry's label, "300h" for index 0.
    for (int i = 0; i < count; ++i)
        if (table[i].value == value) return table[i].label;
    return table[fallback].label;
}

// Keeps a raw setting inside a label array: with a count of 6, 9 becomes 5 and -2 becomes 0. This
// affects what is shown; the stored value stays as it is until a row is picked.
int ClampIndex(int32_t value, int count) { return std::clamp<int32_t>(value, 0, count - 1); }

// Label of a value as the item's preview and Game Default row show it.
std::string ValueLabel(int item, int32_t v) {
    // The value comes from the caller, but what it means can depend on the pending model: the
    // default clock, the FPU's name and the default video card are looked up there.
    int model = PendingModel();
    const MachineModel& row = kMachineModels[model];
    switch (item) {
        case kGuiMachineModel: return kMachineModels[ClampIndex(v, kMachineModelCount)].name;
        // A negative speed stands for the model's own clock, so -1 on a model with a default clock
        // of 66000000 Hz reads "66 MHz".
        case kGuiMachineCpuSpeed: return Printf("%d MHz", v < 0 ? Mhz(row.default_clock) : v);
        case kGuiMachineRam: return Printf("%d MB", v);
        case kGuiMachineFpu: return v ? gui_fpu_name(row.cpu_kind) : "None";
        case kGuiMachineFloppyA:
        case kGuiMachineFloppyB: return kGuiFloppyTypeLabels[ClampIndex(v, 6)];
        case kGuiMachineSoundCard: return kSoundCards[ClampIndex(v, kSoundCardCount)].name;
        // Anything but 7 reads as IRQ 5, the same rule by which the combo marks its rows; the DMA
        // line does likewise with 3 and 1.
        case kGuiMachineSoundIrq: return Printf("IRQ %d", v == 7 ? 7 : 5);
        case kGuiMachineSoundDma: return Printf("DMA %d", v == 3 ? 3 : 1);
        case kGuiMachineMpu401: return v < 1 ? "Off" : v == 1 ? "Intelligent" : "UART Only";
        // Not clamped like the other tables, because -1 means the model's default card here and
        // clamping would name card 0 instead.
        case kGuiMachineVideoCard: return kVideoCards[v >= 0 && v < kVideoCardCount ? v : ModelCard(model)].name;
        case kGuiMachineMouse: return kGuiMouseLabels[ClampIndex(v, 3)];
        case kGuiMachineNetworkCard: return ChoiceLabel(kNetworkCards, 2, v, 0);
        case kGuiMachineNetworkPort: return ChoiceLabel(kPorts, 4, v, 0);
        case kGuiMachineNetworkIrq: return ChoiceLabel(kNetworkIrqs, 8, v, 0);
        case kGuiMachineCom1:
        case kGuiMachineCom2: return ChoiceLabel(kLinks, 3, v, 0);
        case kGuiMachineCdromDrive: return kGuiIdePositionLabels[ClampIndex(v, 5)];
        case kGuiMachineCdromSpeed: return kGuiCdromSpeedLabels[ClampIndex(v, 4)];
        case kGuiMachineDriveTiming: return v == 0 ? "Real" : v == 1 ? "Fast" : "Auto";
        default: return "";
    }
}

// Rows for labels whose position is the value; `shown` is the marked one.
void AddIndexed(GuiComboModel& m, const char* const* labels, int count, int32_t shown, int separator_after = -1) {
    for (int i = 0; i < count; ++i) {
        GuiComboRow r;
        r.label = labels[i];
        r.value = i;
        r.selected = i == shown;
        // The default of -1 equals no position, so no line is drawn; the floppy combos pass 0 to
        // set their first label apart from the rest.
        r.separator_after = i == separator_after;
        m.rows.push_back(r);
    }
}

// Appends to rows that may already begin with "Game Default", which is why the fallback mark skips
// that row and goes to the table's first choice. Callers that bring the value into the table's
// range beforehand pass false, since one of their rows then matches anyway.
void AddChoices(GuiComboModel& m, const Choice* table, int count, int32_t current, bool mark_first_when_none) {
    bool any = false;
    for (int i = 0; i < count; ++i) {
        GuiComboRow r;
        r.label = table[i].label;
        r.value = table[i].value;
        r.selected = table[i].value == current;
        any = any || r.selected;
        m.rows.push_back(r);
    }
    if (!any && mark_first_when_none) {
        // A hand-edited value outside the table shows and marks the first choice.
        for (GuiComboRow& r : m.rows)
            if (!r.game_default) {
                r.selected = true;
                break;
            }
    }
}

const std::vector<std::string> kNetworkLines = {
    "Network > Host Session or Join Session connects the card to other machines.",
    "The disks Korvane makes load its DOS drivers at this port and IRQ.", kReset};
const std::vector<std::string> kComLines = {
    "Null Modem reaches the same port of the other machine in a session of two.",
    "Modem answers AT commands and dials the session's machines by their number.", kReset};
const std::vector<std::string> kSoundResourceLines = {"For older games that need a fixed IRQ or DMA.",
                                                      "The built-in disks' BLASTER line isn't updated.", kReset};

}  // namespace

// Works out a combo without drawing it or changing the record. The part before the switch fills in
// what the items share; a case then adds its rows and tooltip and may replace the preview or the
// enabled state. An item out of range gives an empty model, from which nothing can be picked.
GuiComboModel gui_machine_combo_model(int item) {
    GuiComboModel m;
    if (item < 0 || item >= kGuiMachineItemCount) return m;
    const ItemInfo& info = kItems[item];
    m.label = info.label;
    m.id = info.id;
    const ConfigMachine& s = *gui_machine_settings;
    const int32_t v = Get(s, item);
    const int model = PendingModel();
    const MachineModel& row = kMachineModels[model];
    // Both conditions are needed: the defaults record is dereferenced below, and an open game
    // alone does not show that the pointer is set.
    const bool game = gui_game_open() && emu_game_module().gui_machine.defaults;
    // The CD-ROM drive has no section or key, so it keeps origin 0 and the lookup is not called
    // with null pointers.
    m.origin = info.section ? gui_setting_origin(info.section, info.key) : 0;
    // RAM can differ from the global setting although the lookup reports origin 0. With a game
    // default of 16 and a global 8, the origin is raised to 1, so the combo gets the colour and
    // tooltip line of that origin.
    if (item == kGuiMachineRam && game && m.origin == 0 &&
        emu_game_module().gui_machine.defaults->RAM != config_machine.RAM)
        m.origin = 1;
    // A first preview, which the CPU speed, RAM, FPU and video card cases may replace with a
    // fuller text.
    m.preview = ValueLabel(item, v);

    if (game && item != kGuiMachineCdromDrive) {
        GuiComboRow r;
        r.game_default = true;
        // This row carries the default's actual value, so picking it goes through Set like any
        // other row and stores that value in the record in scope.
        r.value = Get(*emu_game_module().gui_machine.defaults, item);
        if (item == kGuiMachineFpu) r.value = r.value != 0 ? 1 : 0;
        r.label = Printf("Game Default (%s)", ValueLabel(item, r.value).c_str());
        // Marked unless the origin is 2. The rows below work out their marks from the value alone,
        // so the one with the same value can be marked at the same time.
        r.selected = m.origin != 2;
        r.separator_after = true;
        m.rows.push_back(r);
    }

    switch (item) {
        case kGuiMachineModel: {
            for (int i = 0; i < kMachineModelCount; ++i) {
                // The list follows kModelDisplayOrder, but the row's value is the index in
                // kMachineModels. The two numbers must not be mixed up, since the index is what
                // gets stored and what the model's tooltip is looked up by.
                int index = kModelDisplayOrder[i];
                const MachineModel& mm = kMachineModels[index];
                GuiComboRow r;
                r.label = mm.name;
                r.value = index;
                r.selected = index == v;
                // A model whose valid flag is 0 stays in the list, greyed out;
                // gui_machine_combo_pick refuses it as well.
                r.enabled = mm.valid != 0;
                bool needs = gui_dynarec_unavailable() && (mm.slots & kSlotPci);
                r.detail = Printf("%s %d MHz%s", kCpuKinds[mm.cpu_kind].name, Mhz(mm.default_clock),
                                  needs ? ", needs dynarec" : "");
                m.rows.push_back(r);
            }
            m.tooltip = {"The 486DX2-66 suits most 1990-1995 games.", "Too fast? Pick a 386 or turn Turbo off.",
                         kReset};
            break;
        }
        case kGuiMachineCpuSpeed: {
            // The pending clock is used only while the setting is -1. Once a speed is chosen, the
            // pending clock need no longer be the model's own, so the row then falls back to the
            // clock in the model table.
            int shown = v == -1 && emu_core ? Mhz(emu_core->pending_config.cpu_clock) : Mhz(row.default_clock);
            std::string model_default = Printf("Model Default (%d MHz)", shown);
            GuiComboRow d;
            d.label = model_default;
            d.value = -1;
            d.selected = v == -1;
            d.separator_after = true;
            m.rows.push_back(d);
            bool matched = false;
            for (int32_t speed : kCpuSpeeds) {
                GuiComboRow r;
                r.value = speed;
                r.label =
                    speed == Mhz(row.default_clock) ? Printf("%d MHz (Original)", speed) : Printf("%d MHz", speed);
                r.selected = speed == v;
                if (r.selected) {
                    matched = true;
                    m.preview = r.label;
                }
                m.rows.push_back(r);
            }
            // With the setting at -1 no listed speed matches, so the bare "66 MHz" from ValueLabel
            // gives way to "Model Default (66 MHz)".
            if (!matched) m.preview = model_default;
            m.tooltip = {"Model Default: the model's original clock.", "Devices keep their real timing at any speed.",
                         kReset};
            break;
        }
        case kGuiMachineRam: {
            for (int32_t size : kRamSizes) {
                GuiComboRow r;
                r.value = size;
                r.label = size == 8 ? Printf("%d MB (Default)", size) : Printf("%d MB", size);
                r.selected = size == v;
                if (r.selected) m.preview = r.label;
                m.rows.push_back(r);
            }
            if (emu_core) {
                // Brought to whole megabytes to compare with the setting. A stored 12 with
                // 16777216 bytes pending gives 16, and the preview starts "12 MB, 16 MB on the",
                // followed by the model's name.
                int pending = static_cast<int>(emu_core->pending_config.ram_bytes / 1048576u);
                // The machine rounded a size its model cannot take up to one it can.
                if (pending != v) m.preview = Printf("%d MB, %d MB on the %s", v, pending, row.name);
            }
            m.tooltip = {"8 MB runs nearly every DOS game.", "Unsupported sizes round up.",
                         "Save states and rewind grow with it.", kReset};
            break;
        }
        case kGuiMachineFpu: {
            const char* name = gui_fpu_name(row.cpu_kind);
            // Here the FPU is part of the processor and there is nothing to choose. The combo is
            // disabled, and clearing the rows also removes a "Game Default" row added above, so no
            // pick can reach the record.
            if (row.fpu == 2) {
                m.enabled = false;
                m.preview = "Integrated";
                m.tooltip = {Printf("The %s has its FPU built in.", kCpuKinds[row.cpu_kind].name)};
                m.origin_line = false;
                m.rows.clear();
                break;
            }
            std::string fitted = Printf("%s (Default)", name);
            GuiComboRow a, b;
            a.label = fitted;
            a.value = 1;
            a.selected = v != 0;
            b.label = "None";
            b.value = 0;
            b.selected = v == 0;
            m.rows.push_back(a);
            m.rows.push_back(b);
            m.preview = v ? fitted : "None";
            // The setting is kept when the model has no FPU; the preview adds that to the label,
            // for example "80387 (Default), none on the" and the model's name.
            if (v && row.fpu == 0) m.preview = Printf("%s, none on the %s", fitted.c_str(), row.name);
            m.tooltip = {"An 80387 in the 386's socket.", "A few games need one.", "Some behave differently with one.",
                         kReset};
            break;
        }
        case kGuiMachineFloppyA:
        case kGuiMachineFloppyB:
            AddIndexed(m, kGuiFloppyTypeLabels, 6, v, 0);
            m.tooltip = {"Auto: the smallest drive for the disk at power on.",
                         "A 720 KB disk gets a 1.44 MB drive, which reads both.", kReset};
            break;
        case kGuiMachineSoundCard:
            for (int i = 0; i < kSoundCardCount; ++i) {
                GuiComboRow r;
                r.label = kSoundCards[i].name;
                r.value = i;
                r.selected = i == v;
                m.rows.push_back(r);
            }
            m.tooltip = {"Games detect the card.", "The Sound Blaster 16 suits nearly every game.", kReset};
            break;
        case kGuiMachineSoundIrq:
        case kGuiMachineSoundDma: {
            bool irq = item == kGuiMachineSoundIrq;
            int first = irq ? 5 : 1, second = irq ? 7 : 3;
            for (int value : {first, second}) {
                GuiComboRow r;
                r.label = Printf("%s %d", info.label, value);
                r.value = value;
                // A stored value that is neither of the two marks the first row: IRQ 9 marks 5,
                // just as ValueLabel shows it.
                r.selected = value == (v == second ? second : first);
                m.rows.push_back(r);
            }
            // The choice has an effect to offer only with a card that has a DSP, so it is greyed
            // out for the others. This looks at the card in the record in scope, so it follows a
            // new pick before the reset.
            m.enabled = CardHasDsp(s.SoundCard);
            m.tooltip = kSoundResourceLines;
            break;
        }
        case kGuiMachineMpu401: {
            // Folds stray values into the three modes, -3 to 0 and 5 to 2, so one row matches and
            // AddChoices needs no fallback mark.
            int32_t shown = v < 1 ? 0 : v == 1 ? 1 : 2;
            AddChoices(m, kMpuModes, 3, shown, false);
            // Selects the first tooltip line. The card number is checked against the table first
            // because it comes unfiltered from the record.
            bool own_port = s.SoundCard >= 0 && s.SoundCard < kSoundCardCount && kSoundCards[s.SoundCard].mixer == 2;
            m.tooltip = {
                own_port ? "The card's MIDI port at 330h, on its IRQ." : "A separate MPU-401 at 330h, on IRQ 2 (9).",
                "Intelligent has the MPU-401's own sequencer, which older MT-32 games need.",
                "UART Only is the plain MIDI port most later games use.", "Music goes to Audio > MIDI Out.", kReset};
            break;
        }
        case kGuiMachineVideoCard: {
            GuiComboRow d;
            d.label = Printf("Model Default (%s)", kVideoCards[ModelCard(model)].name);
            d.value = -1;
            // A number past the table counts as Model Default too, in step with ValueLabel, so the
            // mark and the preview agree.
            d.selected = v < 0 || v >= kVideoCardCount;
            d.separator_after = true;
            m.rows.push_back(d);
            if (d.selected) m.preview = d.label;
            for (int i = 0; i < kVideoCardCount; ++i) {
                GuiComboRow r;
                r.label = kVideoCards[i].name;
                r.value = i;
                r.selected = i == v;
                m.rows.push_back(r);
            }
            m.tooltip = {"Model Default: a Cirrus Logic GD5446 on Pentiums.",
                         "A GD5428 on the VL-Bus on 486s, on ISA on 386s.",
                         "Without the card's slot, the ISA card is used.",
                         "The IBM CGA and EGA: 8-bit cards for older games.", kReset};
            break;
        }
        case kGuiMachineMouse:
            AddIndexed(m, kGuiMouseLabels, 3, ClampIndex(v, 3));
            m.tooltip = {"PS/2: up to 200 reports/s, COM ports stay free.",
                         "Serial: a Microsoft mouse on COM1, as on 1989 PCs.", "DOS mouse drivers detect either.",
                         kReset};
            break;
        case kGuiMachineNetworkCard:
            AddChoices(m, kNetworkCards, 2, v, true);
            m.tooltip = kNetworkLines;
            break;
        case kGuiMachineNetworkPort:
            AddChoices(m, kPorts, 4, v, true);
            m.enabled = s.NetworkCard != 0;
            m.tooltip = kNetworkLines;
            break;
        case kGuiMachineNetworkIrq:
            AddChoices(m, kNetworkIrqs, 8, v, true);
            m.enabled = s.NetworkCard != 0;
            m.tooltip = kNetworkLines;
            break;
        case kGuiMachineCom1:
        case kGuiMachineCom2:
            AddChoices(m, kLinks, 3, v, true);
            // The serial mouse sits on COM1.
            if (item == kGuiMachineCom1) m.enabled = s.Mouse != 2;
            m.tooltip = kComLines;
            break;
        case kGuiMachineCdromDrive:
            AddIndexed(m, kGuiIdePositionLabels, 5, ClampIndex(v, 5));
            // With no key in the game files, the drive's position cannot be set per game, so it is
            // locked while one is open, and the tooltip leaves out the origin line.
            m.enabled = !gui_game_open();
            m.origin_line = false;
            m.tooltip = {"The ATAPI drive's IDE position.", "Hard disks can't use it.",
                         "Secondary Master: hard disks keep the primary channel.",
                         "Primary Slave: as on 1994 single-channel PCs.", kReset};
            break;
        case kGuiMachineCdromSpeed:
            AddIndexed(m, kGuiCdromSpeedLabels, 4, ClampIndex(v, 4));
            m.tooltip = {"The disc's spin speed: sets seek and read times.",
                         "Games that stream from the disc may need 4x or more.", kReset};
            break;
        case kGuiMachineDriveTiming:
            // Any value other than 0 or 1 is taken as -1, so "Auto" is marked, matching the
            // preview.
            AddChoices(m, kTimings, 3, v == 0 || v == 1 ? v : -1, false);
            m.tooltip = {"Seek, rotation and spin-up times of all drives.", "Auto: fast for games, real otherwise.",
                         "Transfer rates are unaffected.", kReset};
            break;
        default: break;
    }
    return m;
}

// The row index counts in the model that was drawn, so that same model must be passed, not one
// built anew whose rows may differ. Indexes out of range, disabled rows and disabled combos are
// ignored, which also holds for callers that never draw.
void gui_machine_combo_pick(int item, const GuiComboModel& model, int row) {
    if (item < 0 || item >= kGuiMachineItemCount || row < 0 || row >= static_cast<int>(model.rows.size())) return;
    const GuiComboRow& r = model.rows[row];
    if (!r.enabled || !model.enabled) return;
    Set(*gui_machine_settings, item, r.value);
}

// --- drawing ---

namespace {

// Draws one combo box; the picked row's index, or -1.
int DrawCombo(int item, const GuiComboModel& m) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // The width starts from the preview because it can be longer than all rows, as when the RAM
    // preview also names the pending size.
    float widest = ImGui::CalcTextSize(m.preview.c_str()).x;
    float detail_x = 0;
    if (item == kGuiMachineModel) {
        float names = 0, details = 0;
        for (const GuiComboRow& r : m.rows) {
            if (r.game_default) {
                widest = std::max(widest, ImGui::CalcTextSize(r.label.c_str()).x);
                continue;
            }
            names = std::max(names, ImGui::CalcTextSize(r.label.c_str()).x);
            details = std::max(details, ImGui::CalcTextSize(r.detail.c_str()).x);
        }
        // The second column begins after the longest name plus a gap. With names up to 120 wide, a
        // spacing of 8 and details up to 100, it starts at 152 and the rows need 252. The "Game
        // Default" row has no detail and is measured on its own.
        detail_x = names + 4 * style.ItemSpacing.x;
        widest = std::max(widest, detail_x + details);
    } else {
        for (const GuiComboRow& r : m.rows) widest = std::max(widest, ImGui::CalcTextSize(r.label.c_str()).x);
    }
    // Adds the frame's padding on both sides and a square of the frame's height for the arrow
    // button, so the widest text is not cut.
    ImGui::PushItemWidth(std::ceil(widest) + 2 * style.FramePadding.x + ImGui::GetFrameHeight());
    int picked = -1;
    ImGui::BeginDisabled(!m.enabled);
    bool pushed = gui_override_color_push(m.origin);
    bool open = ImGui::BeginCombo(m.id, m.preview.c_str());
    // Popped right after BeginCombo so the origin's colour marks the preview and does not spread
    // to the rows in the open list.
    if (pushed) ImGui::PopStyleColor();
    if (open) {
        for (int i = 0; i < static_cast<int>(m.rows.size()); ++i) {
            const GuiComboRow& r = m.rows[i];
            // Gives each row its own ImGui id, so two rows with the same label still react
            // separately.
            ImGui::PushID(i);
            // Taken before the Selectable, which moves the cursor; the detail column is placed
            // relative to this start of the row.
            float row_x = ImGui::GetCursorPosX();
            if (ImGui::Selectable(r.label.c_str(), r.selected, r.enabled ? 0 : ImGuiSelectableFlags_Disabled))
                picked = i;
            if (item == kGuiMachineModel && !r.game_default) {
                // The hover test refers to the last item, so it must come before the detail text
                // is added. Greyed models get their tooltip too.
                if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) gui_machine_model_tooltip(r.value);
                ImGui::SameLine(row_x + detail_x);
                ImGui::TextDisabled("%s", r.detail.c_str());
            }
            if (r.selected) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
            if (r.separator_after) ImGui::Separator();
        }
        ImGui::EndCombo();
    } else if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        // Shown while the list is closed, and on a disabled combo as well, where the lines can
        // tell why it is locked.
        ImGui::BeginTooltip();
        for (const std::string& line : m.tooltip) ImGui::TextUnformatted(line.c_str());
        if (m.origin_line) gui_override_marker(m.origin);
        ImGui::EndTooltip();
    }
    ImGui::EndDisabled();
    ImGui::PopItemWidth();
    return picked;
}

// Draws and applies one combo; true when a row was picked.
bool ComboOf(int item) {
    GuiComboModel m = gui_machine_combo_model(item);
    int picked = DrawCombo(item, m);
    if (picked < 0) return false;
    gui_machine_combo_pick(item, m, picked);
    return true;
}

// As with ImGui::BeginMenu, the caller must call EndMenu when this returns true and must not when
// it returns false.
bool BeginSettingMenu(const char* label, int origin, bool enabled = true) {
    bool pushed = gui_override_color_push(origin);
    bool open = ImGui::BeginMenu(label, enabled);
    if (pushed) ImGui::PopStyleColor();
    return open;
}

// A submenu holding one combo.
bool SubmenuCombo(int item, bool enabled = true) {
    GuiComboModel m = gui_machine_combo_model(item);
    // A disabled combo normally greys out its whole submenu. The FPU's still opens, so that
    // "Integrated" and its tooltip can be seen on processors with a built-in FPU.
    if (!BeginSettingMenu(m.label, m.origin, enabled && (m.enabled || item == kGuiMachineFpu))) return false;
    int picked = DrawCombo(item, m);
    if (picked >= 0) gui_machine_combo_pick(item, m, picked);
    ImGui::EndMenu();
    return picked >= 0;
}

// Lets a parent menu show the strongest origin among its settings: origins 0, 2 and 1 give 2. An
// empty list gives 0.
int MaxOrigin(std::initializer_list<const char*> keys, const char* section) {
    int origin = 0;
    for (const char* key : keys) origin = std::max(origin, gui_setting_origin(section, key));
    return origin;
}

// A check item coloured by the origin of its key; true when clicked.
bool OriginCheck(const char* label, bool checked, int origin, bool enabled = true) {
    // MenuItem gets the checked state by value, so a click changes nothing by itself; the caller
    // flips the setting when this returns true.
    bool pushed = gui_override_color_push(origin);
    bool clicked = ImGui::MenuItem(label, nullptr, checked, enabled);
    if (pushed) ImGui::PopStyleColor();
    return clicked;
}

}  // namespace

bool gui_machine_model() { return SubmenuCombo(kGuiMachineModel); }
bool gui_machine_cpu_speed() { return SubmenuCombo(kGuiMachineCpuSpeed); }
bool gui_machine_ram() { return SubmenuCombo(kGuiMachineRam); }
bool gui_machine_fpu() { return SubmenuCombo(kGuiMachineFpu); }
bool gui_machine_mouse() { return SubmenuCombo(kGuiMachineMouse); }
bool gui_machine_floppy_type(int drive) { return SubmenuCombo(drive ? kGuiMachineFloppyB : kGuiMachineFloppyA); }
bool gui_machine_cdrom_drive() { return SubmenuCombo(kGuiMachineCdromDrive, !gui_game_open()); }
bool gui_machine_cdrom_speed() { return SubmenuCombo(kGuiMachineCdromSpeed); }
bool gui_machine_drive_timing() { return SubmenuCombo(kGuiMachineDriveTiming); }

bool gui_machine_sound_card() {
    // Covers the UltraSound switch's "gus" key too, which has no row in kItems because it is a
    // check item and not a combo.
    int origin = MaxOrigin({"card", "mpu", "gus", "irq", "dma"}, "sound");
    if (!BeginSettingMenu("Sound Card", origin)) return false;
    bool picked = ComboOf(kGuiMachineSoundCard);
    ImGui::Separator();
    // The results are joined with |= because || would skip the call once something was picked, and
    // the remaining submenus would not be drawn in that frame.
    picked |= SubmenuCombo(kGuiMachineSoundIrq);
    picked |= SubmenuCombo(kGuiMachineSoundDma);
    ImGui::Separator();
    picked |= SubmenuCombo(kGuiMachineMpu401);
    int gus_origin = gui_setting_origin("sound", "gus");
    if (OriginCheck("Gravis UltraSound", gui_machine_settings->GUS, gus_origin)) {
        gui_machine_settings->GUS = !gui_machine_settings->GUS;
        picked = true;
    }
    // Must follow the check item directly, since the test applies to the last item drawn.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted("At 240h. Reset to apply.");
        gui_override_marker(gus_origin);
        ImGui::EndTooltip();
    }
    ImGui::EndMenu();
    return picked;
}

bool gui_machine_video_card() {
    int voodoo_origin = gui_setting_origin("machine", "voodoo");
    int origin = std::max(gui_setting_origin("machine", "video"), voodoo_origin);
    if (!BeginSettingMenu("Video Card", origin)) return false;
    bool picked = ComboOf(kGuiMachineVideoCard);
    ImGui::Separator();
    // Asks the pending model, so the switch becomes available as soon as a PCI model is pending,
    // without waiting for the reset.
    bool pci = (kMachineModels[PendingModel()].slots & kSlotPci) != 0;
    // A game started with its 3dfx program locks the switch, and the tooltip then says why.
    bool forced = gui_game_open() && emu_game_module().gui_machine.starts_3dfx;
    if (OriginCheck("3dfx Voodoo Graphics", gui_machine_settings->Voodoo, voodoo_origin, pci && !forced)) {
        gui_machine_settings->Voodoo = !gui_machine_settings->Voodoo;
        picked = true;
    }
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted("A second PCI card with 4 MB for 3D games.");
        ImGui::TextUnformatted("Pentium machines only. Reset to apply.");
        if (forced) ImGui::TextUnformatted("On for the 3dfx program in Game > Boot To.");
        gui_override_marker(voodoo_origin);
        ImGui::EndTooltip();
    }
    ImGui::EndMenu();
    return picked;
}

bool gui_machine_network_card() {
    if (!BeginSettingMenu("Network Card", MaxOrigin({"card", "port", "irq"}, "network"))) return false;
    bool picked = ComboOf(kGuiMachineNetworkCard);
    ImGui::Separator();
    picked |= SubmenuCombo(kGuiMachineNetworkPort);
    picked |= SubmenuCombo(kGuiMachineNetworkIrq);
    ImGui::EndMenu();
    return picked;
}

bool gui_machine_serial_ports() {
    if (!BeginSettingMenu("Serial Ports", MaxOrigin({"com1", "com2"}, "network"))) return false;
    bool picked = false;
    // A serial mouse, value 2, occupies COM1, so a greyed line naming it replaces the link choice.
    // The stored COM1 link is left alone and shows again when another mouse is chosen.
    if (gui_machine_settings->Mouse == 2)
        ImGui::MenuItem("COM1", "Serial Mouse", false, false);
    else
        picked |= SubmenuCombo(kGuiMachineCom1);
    picked |= SubmenuCombo(kGuiMachineCom2);
    ImGui::EndMenu();
    return picked;
}
