/*
 * Serves configuration items to the guest one byte at a time: WriteSelector picks an item and
 * rewinds the offset, then ReadData returns a byte and steps on. ReadPort bounds the offset with
 * ItemLength before ItemByte looks the byte up. Item contents come from the current fields at each
 * read, but the file directory is a snapshot, so BuildFileDirectory must run again after the ROM,
 * e820 or boot target fields change.
 */
#include "devices/fw_cfg.h"

#include <algorithm>
#include <cstring>

#include "base/state_stream.h"

namespace {

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

}  // namespace

FwCfg::FwCfg() { BuildFileDirectory(); }

void FwCfg::BuildFileDirectory() {
    std::memset(directory, 0, sizeof directory);
    uint32_t count = 0;
    auto add = [&](uint32_t size, uint16_t item, const char* name) {
        // Entries follow the 4-byte count at 64 bytes each: size at 0, item at 4, name at 8. The
        // array has room for exactly the five adds below; a sixth needs a larger kDirectorySize.
        uint8_t* e = directory + 4 + 64 * count;
        PutBe32(e, size);
        e[4] = static_cast<uint8_t>(item >> 8);
        e[5] = static_cast<uint8_t>(item);
        // At most 55 of the 56 name bytes are filled, so the zero left by the memset still ends
        // the name.
        const size_t n = std::min<size_t>(std::strlen(name), 55);
        std::memcpy(e + 8, name, n);
        count++;
    };
    if (option_rom_size && option_rom)
        add(option_rom_size, 0x0020,
            cga_rom ? "opt/korvane/cgabios.bin" : (pci_rom ? "pci1013,00b8.rom" : "vgaroms/vgabios.bin"));
    add(2, 0x0021, "etc/show-boot-menu");
    add(2, 0x0022, "etc/boot-menu-wait");
    if (e820_size) add(ItemLength(0x0023), 0x0023, "etc/e820");
    if (boot_target_set) add(1, 0x0024, "opt/korvane/target");
    PutBe32(directory, count);
}

void FwCfg::WriteSelector(uint16_t value) {
    if (!enabled) return;
    selector = value;
    offset = 0;
}

uint32_t FwCfg::ItemLength(uint16_t item) const {
    switch (item) {
        case 0x0000:
        case 0x0001: return 4;
        case 0x000E:
        case 0x0021:
        case 0x0022: return 2;
        case 0x0019: return kDirectorySize;
        case 0x0020: return option_rom ? option_rom_size : 0;
        case 0x0023: return e820_size > sizeof e820 ? static_cast<uint32_t>(sizeof e820) : e820_size;
        case 0x0024: return boot_target_set ? 1 : 0;
        default: return 0;
    }
}

uint8_t FwCfg::ItemByte(uint16_t item, uint32_t at) const {
    switch (item) {
        // There is no bounds check here; ReadPort has already compared the offset with ItemLength,
        // and a new item needs a case in both.
        case 0x0000: return static_cast<uint8_t>("QEMU"[at]);
        case 0x0001: return at == 0 ? 1 : 0;
        case 0x000E:
        // Low byte first, unlike the big-endian directory: 0x0102 reads as 02, then 01.
        case 0x0021: return static_cast<uint8_t>(show_boot_menu >> (8 * at));
        case 0x0022: return static_cast<uint8_t>(boot_menu_wait >> (8 * at));
        case 0x0019: return directory[at];
        case 0x0020: return option_rom[at];
        case 0x0023: return e820[at];
        case 0x0024: return boot_target;
        default: return 0;
    }
}

uint8_t FwCfg::ReadPort(uint16_t port) const {
    if (port != 0x511 || !enabled) return 0xFF;
    if (offset >= ItemLength(selector)) return 0;
    return ItemByte(selector, offset);
}

uint8_t FwCfg::ReadData() {
    const uint8_t v = ReadPort(0x511);
    if (enabled) offset++;
    return v;
}

void FwCfg::SerializeState(StateStream& s) {
    s.Value(selector);
    s.Value(offset);
}
