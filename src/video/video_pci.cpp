// The GD5446's PCI configuration space: identity, the command byte, the
// 16 MB memory BAR of the linear aperture and the interrupt line.

#include "video/video_card.h"

uint8_t VideoCard::ReadPciConfig(void* context, int function, int reg) {
    const VideoCard* card = static_cast<const VideoCard*>(context);
    if (function != 0) return 0xFF;
    switch (reg) {
        case 0x00: return 0x13;  // vendor 0x1013 (Cirrus Logic)
        case 0x01: return 0x10;
        case 0x02: return 0xB8;  // device 0x00B8 (GD5446)
        case 0x03: return 0x00;
        case 0x04: return card->pci_command;
        case 0x07: return 0x02;  // medium DEVSEL timing
        case 0x0B: return 0x03;  // display controller
        case 0x10:
        case 0x11:
        case 0x12:
        case 0x13: return static_cast<uint8_t>(card->pci_bar0 >> ((reg - 0x10) * 8));
        case 0x3C: return card->pci_int_line;
        default: return 0;
    }
}

void VideoCard::WritePciConfig(void* context, int function, int reg, uint8_t value) {
    VideoCard* card = static_cast<VideoCard*>(context);
    if (function != 0) return;
    switch (reg) {
        case 0x04:
            card->pci_command = value & 0x23;
            card->UpdateLinearAperture();
            break;
        case 0x13:
            card->pci_bar0 = static_cast<uint32_t>(value) << 24;
            card->UpdateLinearAperture();
            break;
        case 0x3C: card->pci_int_line = value; break;
        default: break;
    }
}
