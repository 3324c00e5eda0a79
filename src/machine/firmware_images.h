#pragma once
// The firmware images the program carries (SeaBIOS and SeaVGABIOS builds made
// by tools/build_firmware.sh and embedded at build time), looked up by the
// names the machine's firmware set records.

#include <cstdint>

struct FirmwareImageData {
    const uint8_t* data = nullptr;  // null when the program carries no such image
    uint32_t size = 0;
};

// One built-in image: its name, the embedded file and the size it must have.
struct FirmwareImageEntry {
    const char* name;  // "SeaBIOS", "SeaBIOS 430FX", "SeaVGABIOS", ...
    const char* file;  // embedded file name, "firmware/<file>"
    uint32_t size;     // bytes
};

// Every image name the machine can ask for, ended by an entry whose name is
// null. The EGA and CGA video BIOS images are our own (firmware/video_bios.asm),
// the others SeaBIOS builds.
extern const FirmwareImageEntry kFirmwareImageTable[];

// The image of `name` ("SeaBIOS", "SeaBIOS 430FX", "SeaVGABIOS",
// "SeaVGABIOS CL-GD5428", "SeaVGABIOS CL-GD5446", "SeaVGABIOS EGA",
// "SeaVGABIOS CGA"). Empty for an unknown name, for an image the program does
// not carry, and (with an error logged) for an embedded image whose size is not
// the one the machine's memory map is laid out for.
FirmwareImageData GetFirmwareImage(const char* name);

// The size the image of `name` must have; 0 for an unknown name.
uint32_t GetFirmwareImageSize(const char* name);

// The version text of the built images, e.g. "1.17.0-1-korvane" (the Debian
// source version of SeaBIOS and our suffix); "" when the program carries none.
const char* GetFirmwareVersionText();
