/*
 * Fills the card table in setting order, so rows must keep their places; Configure gives an
 * out-of-range setting the last row.
 */
#include "audio/sound_card_kind.h"

const SoundCardKind kSoundCards[kSoundCardCount] = {
    {"None", "none", 0, 0, 0, 0, 0, 0},
    {"AdLib", "adlib", 0, 0, 1, 0, 0, 0},
    {"Sound Blaster 1.5", "sb15", 1, 5, 1, 0, 0, 0},
    {"Sound Blaster 2.0", "sb20", 2, 1, 1, 0, 0, 0},
    {"Sound Blaster Pro", "sbpro", 3, 0, 2, 0, 1, 0},
    {"Sound Blaster Pro 2", "sbpro2", 3, 2, 1, 1, 1, 0},
    {"Sound Blaster 16", "sb16", 4, 5, 1, 1, 2, 1},
};
