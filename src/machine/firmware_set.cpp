/*
 * Picks the system BIOS and video BIOS that suit the machine's board and card and keeps a record
 * of both. The choice turns the wanted board and card into two positions of the built-in table,
 * fetches the bytes by name and stores pointers to them beside a name, size and CRC-32. The set
 * does not own the bytes, which stay in the embedded files, so clearing it frees nothing. Apart
 * from that, a small generator hands out random numbers from one state shared by the whole
 * process.
 */
#include "machine/firmware_set.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <zlib.h>

#include "machine/firmware_images.h"

// Choose addresses this table by position, 0 and 1 for the board and 2 to 6 for the card, so the
// entries cannot be reordered without changing it too.
const BuiltInFirmware kBuiltInFirmware[7] = {
    {"SeaBIOS", 0x20000},
    {"SeaBIOS 430FX", 0x20000},
    {"SeaVGABIOS CL-GD5446", 0xB200},
    {"SeaVGABIOS CL-GD5428", 0xAA00},
    {"SeaVGABIOS EGA", 0x6A00},
    {"SeaVGABIOS CGA", 0x3200},
    {"SeaVGABIOS", 0x8C00},
};

void RecordFirmwareImage(FirmwareSet* set, int index, const char* name, const uint8_t* data, uint32_t size) {
    FirmwareImage& img = set->images[index];
    img = FirmwareImage();
    // The version is that of the images actually built into the program.
    const char* version = GetFirmwareVersionText();
    std::snprintf(img.name, sizeof(img.name), "%s %s", name, version[0] ? version : kFirmwareVersion);
    img.size = size;
    img.crc = static_cast<uint32_t>(crc32(0L, data, data ? size : 0));
    // An image the program does not carry is named but not loaded.
    img.loaded = data ? 1 : 0;
}

bool FirmwareSet::Choose(int kind, bool want_pci, bool want_gd5446) {
    if (loaded && video_kind == kind && pci == (want_pci ? 1 : 0) && gd5446 == (want_gd5446 ? 1 : 0)) return false;
    const BuiltInFirmware& sys = kBuiltInFirmware[want_pci ? 1 : 0];
    int vga = 6;
    int recorded_kind = 0;
    if (kind == 1) {
        vga = want_gd5446 ? 2 : 3;
        recorded_kind = 1;
    } else if (kind == 2) {
        vga = 4;
        recorded_kind = 2;
    } else if (kind == 3) {
        vga = 5;
        recorded_kind = 3;
    }
    const BuiltInFirmware& vid = kBuiltInFirmware[vga];
    // An image missing from a broken build is named but recorded as not
    // loaded, and the machine starts without a video BIOS.
    const FirmwareImageData sf = GetFirmwareImage(sys.name);
    const FirmwareImageData vf = GetFirmwareImage(vid.name);
    system_bios = sf.data;
    video_bios = vf.data;
    RecordFirmwareImage(this, 0, sys.name, system_bios, sf.size);
    RecordFirmwareImage(this, 1, vid.name, video_bios, vf.size);
    loaded = 1;
    video_bios_name = vid.name;
    video_kind = recorded_kind;
    pci = want_pci ? 1 : 0;
    gd5446 = want_gd5446 ? 1 : 0;
    return true;
}

std::string FirmwareSet::MissingVideoBiosText() const {
    if (!loaded || video_bios) return std::string();
    char text[160];
    std::snprintf(text, sizeof(text), kMissingVideoBiosFormat, video_bios_name);
    return text;
}

static uint32_t random_state = 0;
static const int kSeedAnchor = 0;

uint32_t NextRandom32() {
    if (random_state == 0) {
        uint32_t b = static_cast<uint32_t>(std::time(nullptr)) ^ static_cast<uint32_t>(std::clock()) ^
                     static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&kSeedAnchor) + 0x4000);
        uint32_t x = b ^ 0x9E3779B9u;
        x ^= x >> 16;
        x *= 0x7FEB352Du;
        x ^= x >> 15;
        x *= 0x846CA68Bu;
        x ^= x >> 16;
        // Xorshift turns zero into zero, and zero also means "not seeded" here, so a mixed seed of
        // 0 is replaced by a nonzero constant.
        random_state = x ? x : 0x6D2B79F5u;
    }
    uint32_t x = random_state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    random_state = x;
    return x;
}
