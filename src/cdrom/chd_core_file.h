// The file interface libchdr reads a CHD through, shared by the CHD CD image
// and the CHD hard disk: libchdr's legacy file record followed by our stream.
#pragma once

#include <chd.h>

#include <cstdint>

class FileStream;

// The callbacks get the record's address, so the record must start with the
// library's own fields.
struct ChdCoreFile {
    core_file file;
    FileStream* stream = nullptr;

    ChdCoreFile();

    // The hunk size and count from the raw header, read before libchdr opens
    // the file: the library sizes its hunk map and buffers from them, so an
    // outside file's header is checked first. False when the stream does not
    // start with a CHD header of a known version (libchdr then refuses it).
    bool ReadHunkSizes(uint32_t* hunk_bytes, uint64_t* hunk_count);
    ~ChdCoreFile();
    ChdCoreFile(const ChdCoreFile&) = delete;
    ChdCoreFile& operator=(const ChdCoreFile&) = delete;
};
