/*
 * Gives the constant rows of the card table, whose order matters because kVideoCardVga expects the
 * VGA at index 2.
 */
#include "video/video_card_kind.h"

// In 8.8 form, 4096 and 1280 mean 16 and 5 bus clocks.
const VideoCardKind kVideoCards[kVideoCardCount] = {
    {"IBM CGA", "cga", 16 * 1024, kVideoKindCga, 0, 0, 1, 740, 740, 0, 0},
    {"IBM EGA", "ega", 256 * 1024, kVideoKindEga, 0, 0, 1, 1270, 1270, 0, 0},
    {"VGA", "vga", 256 * 1024, kVideoKindVga, 0, 0, 0, 0, 0, 0, 0},
    {"SVGA Cirrus GD5428 ISA", "gd5428", 2 * 1024 * 1024, kVideoKindCirrus, 0, 0, 0, 0, 0, 0, 0},
    {"SVGA Cirrus GD5428 VL-Bus", "gd5428_vlb", 2 * 1024 * 1024, kVideoKindCirrus, 1, 0, 0, 0, 0, 4096, 1280},
    {"SVGA Cirrus GD5446 PCI", "gd5446", 2 * 1024 * 1024, kVideoKindCirrus, 0, 1, 0, 0, 0, 4096, 1280},
};
