#pragma once

// A known release's file renames and byte patches, as the game database
// holds them and the C: builder applies them to a game's tree.

#include <cstdint>
#include <string>

struct DatabaseRename {
    std::string from;     // '/' separated, relative to the game folder
    std::string to;       // the same; empty for the game folder itself (".")
    bool isFile = false;  // the last part of from has a '.' and to isn't empty
};

struct DatabasePatch {
    std::string file;
    uint32_t offset = 0;
    std::string oldBytes;  // the same, non-zero length as newBytes
    std::string newBytes;
};
