#pragma once
#include <cstddef>

// Files the build embeds into the program: guest tools assembled from guest/
// and the firmware images. Names are "TOOL.COM" or "firmware/<file>".
struct EmbeddedFile {
    const char* name;
    const unsigned char* data;
    size_t size;
};

// Null when the program carries no file of that name.
const EmbeddedFile* FindEmbeddedFile(const char* name);
// The whole table, ended by an entry whose name is null.
const EmbeddedFile* EmbeddedFiles();
