#pragma once
// The built-in system BIOS and video BIOS chosen for the machine.

#include <cstdint>
#include <string>

constexpr const char* kFirmwareVersion = "rel-1.17.0-24-g28aa4634-korvane";
// Said (log and media information) when the chosen video BIOS is not built
// into the program; %s is the image's name.
constexpr const char* kMissingVideoBiosFormat =
    "Video BIOS %s is not part of this build; the machine starts without a video BIOS";

struct FirmwareImage {
    char name[128] = {};
    uint32_t size = 0;
    uint32_t crc = 0;
    uint32_t loaded = 0;
};

struct FirmwareSet {
    FirmwareImage images[2];  // 0 system BIOS, 1 video BIOS
    const uint8_t* system_bios = nullptr;
    const uint8_t* video_bios = nullptr;
    uint8_t loaded = 0;
    int32_t video_kind = 0;  // 0 VGA, 1 Cirrus, 2 EGA, 3 CGA
    uint8_t pci = 0;
    uint8_t gd5446 = 0;
    const char* video_bios_name = "";  // the chosen video BIOS, without the version

    // The text saying that the chosen video BIOS is missing; "" when it is there
    // or nothing is chosen.
    std::string MissingVideoBiosText() const;

    void Clear() { *this = FirmwareSet(); }
    // Chooses and records both images for a machine; true when the set changed
    // (it was not loaded or was chosen for another card or board).
    bool Choose(int video_kind, bool pci, bool gd5446);
};

// Fills image `index` of a set: name "<name> <version>", size and CRC-32.
void RecordFirmwareImage(FirmwareSet* set, int index, const char* name, const uint8_t* data, uint32_t size);

// The built-in images in the order the choice indexes them; the data comes
// from GetFirmwareImage (firmware_images.h) by name.
struct BuiltInFirmware {
    const char* name;
    uint32_t size;  // expected size
};
extern const BuiltInFirmware kBuiltInFirmware[7];

// A process-wide 32-bit random number (xorshift32, seeded once); not cryptographic.
uint32_t NextRandom32();
