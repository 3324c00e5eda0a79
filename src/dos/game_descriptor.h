#pragma once

// A game descriptor (".krvx"): how one DOS game is laid out on the host and
// on C:, and how the machine, sound, input and DOS are set up for it. The
// same text form carries the built-in database's descriptors and the
// per-game settings files. Descriptors are outside input: the reader is
// strict about anything that would change their meaning and skips, with a
// warning, what it does not know.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

enum class DescriptorValueType : uint8_t {
    Text = 0,
    Path,
    ImageList,
    Choice,
    Integer,
    Model,
    CpuMhz,
    RamMb,
    SoundCard,
    Video,
    Mouse,
    Joystick,
    CdRomSpeed,
    EmsFrame,
    DosVersion,
    Folder,
    Keyboard,
    PadButton,
};

struct DescriptorKey {
    const char* section;
    const char* key;
    DescriptorValueType type;
    const char* choices;  // comma-separated, Choice rows only
    int32_t minimum;
    int32_t maximum;

    // Checks a value by the row's type; on true `normalised` holds the text
    // to store.
    bool Validate(const std::string& value, std::string& normalised) const;
    // The values the row takes, as a refusal and the documentation name
    // them ("game, voodoo", "16 to 1024").
    std::string AllowedText() const;
    // A word on where a value that is often put here by mistake belongs;
    // null for most keys.
    const char* Hint() const;
};

constexpr int kDescriptorKeyCount = 78;
constexpr int kDescriptorSectionCount = 15;
constexpr int kPadButtonCount = 24;
constexpr int kDescriptorMaxBytes = 65536;

extern const DescriptorKey DescriptorKeyTable[kDescriptorKeyCount + 1];  // the last row: gamepad buttons
extern const char* const kDescriptorSections[kDescriptorSectionCount];
extern const char* const kPadButtonNames[kPadButtonCount];
extern const char* const kPadButtonLabels[kPadButtonCount];

const DescriptorKey* LookupDescriptorKey(const std::string& section, const std::string& key);
bool IsDescriptorSection(const std::string& name);
bool IsDescriptorPath(const std::string& path);

int ModelIndexOf(const std::string& text);
int VideoIndexOf(const std::string& text);
int SoundCardIndexOf(const std::string& text);
int MouseIndexOf(const std::string& text);
int JoystickIndexOf(const std::string& text);
int CdRomSpeedIndexOf(const std::string& text);

// 1 to 9 decimal digits, nothing else.
bool ParseDecimal(const std::string& text, int32_t& value);
// Index of `text` among the comma-separated items of `list`, -1 when absent.
int IndexInList(const char* list, const std::string& text);
// Comma-separated items, trimmed, empty ones dropped.
void SplitList(const std::string& text, std::vector<std::string>& out);
// A folder of C: in its one spelling ("C:\GAMES\DOOM"); false when it is
// not a folder of C: the game may use.
bool NormalizeDosFolder(const std::string& value, std::string& normalised);
// The descriptor's text for a per-game setting's value, in the settings'
// numbering (model row, floppy type 1-5, network port 768...); empty when
// the value has no text for that key.
std::string DescriptorSettingText(const std::string& section, const std::string& key, int32_t value);

struct PadSettings {
    int32_t use = -1;
    int32_t mouse = -1;
    int32_t buttons[kPadButtonCount];
    PadSettings() {
        for (int32_t& b : buttons) b = -1;
    }
};

struct DescriptorFields {
    std::string name;
    int32_t memory = 1;
    int32_t ems_kb = 0;
    int32_t ems_frame = -1;
    int32_t files = 40;
    int32_t buffers = 20;
    std::string dos_version;
    int32_t system = -1;
    bool system_files_hidden = false;
    bool cache_on = false;
    std::string keyboard;
    std::string source;
    std::string folder;
    int32_t free_mb = 64;
    std::string hard_disks[4];
    std::vector<std::string> floppy_a;
    std::vector<std::string> floppy_b;
    std::vector<std::string> cdrom;
    std::string cdrom_label;
    std::string exe;
    std::string voodoo_exe;
    std::string args;
    std::string voodoo_args;
    bool run_voodoo = false;
    std::string cwd;
    std::string setup_exe;
    std::string setup_args;
    bool power_off_on_exit = false;
    bool boot_from_a = false;
    int32_t joystick = -1;
    int32_t cga_output = -1;
    int32_t midi = -1;
    int32_t midi_out = -1;
    std::string midi_port;
    int32_t mt32_model = -1;
    int32_t volumes[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    int32_t mutes[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    PadSettings pads[2];
    std::vector<std::pair<std::string, std::string>> env;
    std::string key_map_text;
    std::vector<std::string> config_sys;
    std::vector<std::string> autoexec;
};

// Machine settings a descriptor sets; -1 where it sets none.
struct MachineOverrides {
    int32_t model = -1;
    int32_t cpu_mhz = -1;
    int32_t ram_mb = -1;
    int32_t fpu = -1;
    int32_t turbo = -1;
    int32_t floppy_a_type = -1;
    int32_t floppy_b_type = -1;
    int32_t sound_card = -1;
    int32_t sound_irq = -1;
    int32_t sound_dma = -1;
    int32_t mpu = -1;
    int32_t gus = -1;
    int32_t mouse = -1;
    int32_t cdrom_position = -1;
    int32_t cdrom_speed = -1;
    int32_t video = -1;
    int32_t drive_timing = -1;
    int32_t voodoo = -1;
    int32_t network_card = -1;
    int32_t network_port = -1;
    int32_t network_irq = -1;
    int32_t com1 = -1;
    int32_t com2 = -1;
};

class GameDescriptor {
public:
    GameDescriptor();

    std::string path;
    std::map<std::string, std::string> values;
    std::vector<std::string> env_names;
    std::vector<std::string> key_names;
    std::vector<std::string> config_sys_lines;
    std::vector<std::string> autoexec_lines;
    bool has_config_sys = false;
    bool has_autoexec = false;
    std::string error;
    int32_t error_line = 0;
    std::vector<std::string> warnings;
    DescriptorFields fields;

    bool Load(const std::string& file_path);
    bool Parse(const std::string* file_path, const char* bytes, size_t length);
    bool Parse(const std::string& text) { return Parse(nullptr, text.data(), text.size()); }
    bool ParseLine(const std::string& section, const std::string& line, int line_number);
    bool Fail(int line_number, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;
    void Warn(int line_number, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 3, 4)))
#endif
        ;
    std::string ToText() const;
    bool Save(const std::string& file_path) const;

    void Clear();
    bool Set(const std::string& section, const std::string& key, const std::string& value);
    void Remove(const std::string& section, const std::string& key);
    void RemoveSection(const std::string& section);
    void SetKeys(const std::string& text);
    void Overlay(const GameDescriptor& other);
    bool IsSet(const std::string& section, const std::string& key) const;
    std::string GetValue(const std::string& section, const std::string& key) const;
    bool IsEmpty() const;
    // Same content: values, name lists and raw sections.
    bool Equals(const GameDescriptor& other) const;
    void ReadFields();
    void GetMachineOverrides(MachineOverrides& out) const;
};

// RAM in MB a game needs for `ems_kb` of expanded memory on this model and
// video card; `system` 1 is MS-DOS.
int RamForEms(int32_t ems_kb, int model, int video, int system);
