// The words the machine menus use for the emulated PC: one-line
// descriptions, the summary and the model tooltips. Everything here is read
// from the machine's own tables; values from a saved configuration may be out
// of range and fall back to the first row instead of reading past a table.
#include <imgui.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "front/emu.h"
#include "gui/gui.h"
#include "gui/menus/gui_machine.h"
#include "machine/korvane_core.h"
#include "machine/machine_model.h"

// Turns machine settings and model table rows into the display text of the menus. A saved number
// passes through Row to become a table index, and Format then builds bounded strings around the
// names found there. The summary and the one-line description start from a MachineConfig, while
// the tooltip starts from a model row and is built as plain lines before ImGui draws them. The
// last functions read the open game's module state to colour and explain settings that a game
// supplied or changed.
const char* const kGuiFloppyTypeLabels[6] = {"Auto",       "360 KB 5.25", "1.2 MB 5.25",
                                             "720 KB 3.5", "1.44 MB 3.5", "2.88 MB 3.5"};
// The array position is the config value, so the order is fixed. The counts 6, 5, 4 and 3 of these
// label tables are repeated as literals in gui_machine_summary_text and must change together with
// them.
const char* const kGuiIdePositionLabels[5] = {"None", "Primary Master", "Primary Slave", "Secondary Master",
                                              "Secondary Slave"};
const char* const kGuiCdromSpeedLabels[4] = {"1x", "2x", "4x", "8x"};
const char* const kGuiMouseLabels[3] = {"None", "PS/2", "Serial (COM1)"};

namespace {

// Bounds a config value for use as an index: with a count of 6, 4 stays 4, while 6 and -1 both
// give 0. Row 0 of a table therefore has to be a sensible fallback.
template <typename T>
int Row(T value, int count) {
    return value >= 0 && static_cast<int>(value) < count ? static_cast<int>(value) : 0;
}

// Size counts the terminating null and must be at least 1; longer text is cut to size - 1 bytes.
std::string Format(size_t size, const char* format, ...) {
    std::string out(size, '\0');
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(out.data(), size, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, so it is capped at what was
    // written. With size 16 and a 20-character result, 15 characters remain; an encoding error
    // gives an empty string.
    out.resize(n < 0 ? 0 : std::min(static_cast<size_t>(n), size - 1));
    return out;
}

// Rounds down: 33333333 Hz shows as 33.
unsigned Mhz(uint32_t hz) { return hz / 1000000u; }

const char* FmName(const SoundCardKind& card) {
    if (card.opl3) return "OPL3";
    return card.opl_chips == 2 ? "two OPL2" : "OPL2";
}

}  // namespace

bool gui_dynarec_unavailable() {
    // Known only once the machine tried to switch it on: until then, and with
    // the setting off, the host may well give it executable memory.
    return emu_core && emu_core->DynarecUnavailable();
}

// An external coprocessor is named after the CPU family, whether or not one is fitted; callers
// check that themselves.
const char* gui_fpu_name(int cpu_kind) {
    const CpuKind& cpu = kCpuKinds[Row(cpu_kind, kCpuKindCount)];
    if (cpu.fpu_on_chip) return "Integrated";
    return cpu.family >= 4 ? "487SX" : "80387";
}

std::string gui_machine_one_line(const MachineConfig& config) {
    int kind = Row(config.cpu_kind, kCpuKindCount);
    const CpuKind& cpu = kCpuKinds[kind];
    bool extra = config.fpu_present && !cpu.fpu_on_chip;
    std::string head = Format(96, "%s %u MHz%s%s", cpu.name, Mhz(config.cpu_clock), extra ? " + " : "",
                              extra ? gui_fpu_name(kind) : "");
    const char* text = head.c_str();
    // Only the leading 80 of the CPU name is dropped, so a name such as 80386 reads 386 while an
    // appended 80387 keeps its digits. The pointer looks into head, which must outlive it.
    if (std::strncmp(text, "80", 2) == 0) text += 2;
    return Format(128, "%s \xc2\xb7 %u MB", text, config.ram_bytes / 1048576u);
}

std::string gui_machine_summary_text(const MachineConfig& config) {
    const MachineModel& model = kMachineModels[Row(config.model, kMachineModelCount)];
    int kind = Row(config.cpu_kind, kCpuKindCount);

    std::string fpu;
    if (model.fpu == 2)
        fpu = "integrated";
    else if (model.fpu == 0)
        fpu = "none, no socket";
    else
        fpu = Format(64, "%s, %s", gui_fpu_name(kind), config.fpu_present ? "fitted" : "socket empty");

    // PCI is tested first, so a model with both flags reads as ISA and PCI.
    const char* slots = (model.slots & kSlotPci) ? "ISA and PCI" : (model.slots & kSlotVlb) ? "ISA and VL-Bus" : "ISA";

    const VideoCardKind& video = kVideoCards[Row(config.video_card, kVideoCardCount)];
    unsigned video_kb = video.memory / 1024u;
    // Picks number and unit together: 512 KB stays 512 KB, 2048 KB becomes 2 MB.
    bool in_kb = video_kb < 1024;

    const SoundCardKind& card = kSoundCards[Row(config.sound_card, kSoundCardCount)];
    std::string sound;
    // Row 0 stands for no card, so an out-of-range card also reads none.
    if (Row(config.sound_card, kSoundCardCount) == 0)
        sound = "none";
    else if (card.dsp_major)
        sound = Format(128, "%s, IRQ %u, DMA %u, %s", card.name, config.sound_irq, config.sound_dma, FmName(card));
    else
        sound = Format(128, "%s, %s", card.name, FmName(card));
    if (config.gus) {
        // The UltraSound moves out of the way of the card's own IRQ and DMA.
        bool dsp = Row(config.sound_card, kSoundCardCount) != 0 && card.dsp_major;
        // IRQ and DMA are decided separately, and only a card with a DSP counts. A card on IRQ 5
        // and DMA 1 puts the UltraSound on IRQ 7 and DMA 3.
        int irq = dsp && config.sound_irq == 5 ? 7 : 5;
        int dma = dsp && config.sound_dma == 3 ? 1 : 3;
        std::string gus = Format(64, "Gravis UltraSound, IRQ %d, DMA %d", irq, dma);
        // An UltraSound on its own replaces the word none instead of following it.
        sound = sound == "none" ? gus : sound + ", " + gus;
    }

    const char* midi = config.mpu401 == 1 ? "MPU-401" : config.mpu401 == 2 ? "MPU-401 UART" : "none";
    const char* mouse = config.mouse == 0 ? "none" : kGuiMouseLabels[Row(config.mouse, 3)];
    std::string network =
        config.network_card == 1 ? Format(64, "NE2000, %Xh, IRQ %u", config.network_port, config.network_irq) : "none";
    std::string cdrom = config.cdrom_drive != 0
                            ? Format(64, "%s, %s", kGuiIdePositionLabels[Row(config.cdrom_drive, 5)],
                                     kGuiCdromSpeedLabels[Row(config.cdrom_speed, 4)])
                            : "none";
    std::string floppies;
    if (config.floppy_drives == 0) {
        floppies = "none";
    } else {
        floppies = kGuiFloppyTypeLabels[Row(config.floppy_type_a, 6)];
        if (config.floppy_drives > 1) floppies = floppies + ", " + kGuiFloppyTypeLabels[Row(config.floppy_type_b, 6)];
        if (floppies.size() > 47) floppies.resize(47);
    }
    const char* timing = config.drive_timing == 1 ? "Fast" : "Real";

    // The arguments must stay in the order of the conversions, since the variadic call converts
    // nothing to match them.
    return Format(1024,
                  "Model: %s, %s (%s)\nCPU: %s at %u MHz\nFPU: %s\nRAM: %u MB, %s address bus\nBus: %u MHz, %s "
                  "slots\nVideo: %s, %u %s\nSound: %s\nMIDI: %s\nMouse: %s\nNetwork: %s\nHard disks: %s\nCD-ROM: "
                  "%s\nFloppy drives: %s\nDrive timing: %s",
                  model.name, model.description, model.year, kCpuKinds[kind].name, Mhz(config.cpu_clock), fpu.c_str(),
                  config.ram_bytes / 1048576u, model.address_bus == 1 ? "24-bit" : "32-bit", Mhz(model.bus_clock),
                  slots, video.name, in_kb ? video_kb : video_kb / 1024u, in_kb ? "KB" : "MB", sound.c_str(), midi,
                  mouse, network.c_str(), config.hard_disk_present ? "IDE" : "none", cdrom.c_str(), floppies.c_str(),
                  timing);
}

// Describes the model's own defaults and options, not the current configuration. An empty string
// in the result stands for a separator.
std::vector<std::string> gui_machine_model_tooltip_lines(int model_index) {
    std::vector<std::string> lines;
    const MachineModel& model = kMachineModels[Row(model_index, kMachineModelCount)];
    const CpuKind& cpu = kCpuKinds[Row(model.cpu_kind, kCpuKindCount)];
    lines.push_back(Format(128, "Models: %s", model.description));
    lines.push_back(Format(128, "Released: %s", model.year));
    lines.push_back(Format(128, "CPU: %s at %d MHz", cpu.name, static_cast<int>(Mhz(model.default_clock))));
    const char* fpu = model.fpu == 2   ? "integrated"
                      : model.fpu == 1 ? (model.cpu_kind == kCpu486SX ? "487SX, optional" : "80387, optional")
                                       : "none, no socket";
    lines.push_back(Format(128, "FPU: %s", fpu));
    std::string sizes;
    // Stops at the model's count, at five entries or at the first zero size, whichever comes
    // first. Sizes 4, 8 and 16 give "4, 8, 16".
    for (int i = 0; i < model.ram_size_count && i < 5 && model.ram_sizes[i]; ++i)
        sizes += Format(16, i ? ", %d" : "%d", model.ram_sizes[i]);
    if (sizes.size() > 95) sizes.resize(95);
    lines.push_back(Format(128, "RAM: %s MB", sizes.c_str()));
    lines.push_back(Format(64, "Floppy drives: %d", model.floppy_drives));
    if (!model.valid) {
        lines.push_back("");
        // gui_machine_model_tooltip compares against this exact text to grey the line out, so both
        // must change together.
        lines.push_back("Not emulated yet");
    }
    if (gui_dynarec_unavailable() && (model.slots & kSlotPci)) {
        lines.push_back("");
        lines.push_back("No dynarec on this host.");
        lines.push_back("The interpreter runs it at a fraction of its speed.");
    }
    return lines;
}

void gui_machine_model_tooltip(int model) {
    ImGui::BeginTooltip();
    for (const std::string& line : gui_machine_model_tooltip_lines(model)) {
        if (line.empty())
            ImGui::Separator();
        else if (line == "Not emulated yet")
            ImGui::TextDisabled("%s", line.c_str());
        else
            ImGui::TextUnformatted(line.c_str());
    }
    ImGui::EndTooltip();
}

// --- origin of a setting ---

bool gui_game_open() { return emu_game_module().gui_machine.settings != nullptr; }

// Gives 0 for no marker, 1 for a value supplied with the game and 2 for a change made for this
// game. No open game, no origin callback or an unexpected result all give 0.
int gui_setting_origin(const char* section, const char* key) {
    if (!gui_game_open() || !emu_game_module().gui_machine.origin) return 0;
    int origin = emu_game_module().gui_machine.origin(section, key);
    return origin >= 0 && origin <= 2 ? origin : 0;
}

namespace {
// Expects a nonzero origin; both callers return early on 0.
int OriginColor(int origin) {
    if (origin == 2) return kGuiGameChange;
    return emu_game_module().gui_machine.from_database ? kGuiGameDatabase : kGuiGameDescriptor;
}
}  // namespace

// True means one colour was pushed, and the caller must then pop exactly one after drawing. On
// false nothing was pushed and nothing may be popped.
bool gui_override_color_push(int origin) {
    if (origin == 0) return false;
    ImGui::PushStyleColor(ImGuiCol_Text, gui_palette_color(OriginColor(origin)));
    return true;
}

// Uses the same colour as gui_override_color_push, so the note matches the setting it explains.
void gui_override_marker(int origin) {
    if (origin == 0) return;
    const char* text = origin == 2                                   ? "Changed for this game only."
                       : emu_game_module().gui_machine.from_database ? "Set by the game database."
                                                                     : "Set by the game descriptor.";
    ImGui::TextColored(gui_palette_color(OriginColor(origin)), "%s", text);
}
