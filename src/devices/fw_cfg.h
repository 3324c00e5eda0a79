// The firmware configuration device: selector port 0x510 and data port 0x511
// in the layout of the QEMU fw_cfg traditional interface (signature, file
// directory, video option ROM, boot-menu values, e820 map, boot target).
#pragma once

#include <cstdint>

struct StateStream;

class FwCfg {
public:
    static constexpr int kDirectorySize = 4 + 5 * 64;

    uint16_t selector = 0;
    uint32_t offset = 0;
    uint8_t enabled = 0;
    const uint8_t* option_rom = nullptr;
    uint32_t option_rom_size = 0;
    uint8_t cga_rom = 0;
    uint8_t pci_rom = 0;
    uint16_t show_boot_menu = 0;
    uint16_t boot_menu_wait = 0;
    uint8_t e820[40] = {};
    uint32_t e820_size = 0;
    uint8_t boot_target = 0;
    uint8_t boot_target_set = 0;
    uint8_t directory[kDirectorySize] = {};

    FwCfg();

    void BuildFileDirectory();
    // Selector writes (byte writes of 0x510 give the byte, 16-bit writes the word).
    void WriteSelector(uint16_t value);
    // Port 0x511: the byte at the offset of the selected item (0 past its end);
    // the offset is not moved. Any other port reads 0xFF.
    uint8_t ReadPort(uint16_t port) const;
    // The I/O bus's read of 0x511: the byte, then the offset steps by one.
    uint8_t ReadData();

    void SerializeState(StateStream& s);  // selector, offset

private:
    uint32_t ItemLength(uint16_t item) const;
    uint8_t ItemByte(uint16_t item, uint32_t at) const;
};
