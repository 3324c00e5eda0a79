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

    // libchdr refuses a file of fewer bytes than its hunk count / 8, yet the
    // compressed map of a nearly blank hard disk codes long runs of repeated
    // hunks in a few bits each, so chdman makes such files of valid disks.
    // For a compressed version-5 file whose hunk count the caller allows
    // (at most max_hunks) and that its map can really describe (runs of at
    // most 273 hunks, each costing at least three one-bit codes), the
    // library is told a size just large enough; reads past the real end
    // still fail. True when that size is in use.
    bool AllowDenseMap(uint64_t hunk_count, uint64_t max_hunks);
    // The size libchdr is told when it is above the real one (0: none).
    uint64_t reported_size = 0;
    ~ChdCoreFile();
    ChdCoreFile(const ChdCoreFile&) = delete;
    ChdCoreFile& operator=(const ChdCoreFile&) = delete;
};
