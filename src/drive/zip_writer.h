#pragma once

// Builds a ZIP archive in memory (libzip underneath), for the import
// packages: entries are added one by one and the whole archive comes out at
// the end, so nothing is written to disk half-made.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

struct zip;
struct zip_source;

class ZipWriter {
public:
    ZipWriter() = default;
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Starts an empty archive, dropping anything begun before.
    bool Start();
    // level 0 stores the data, 1-9 deflates it; mtime 0 leaves the time to
    // the library. The data is copied.
    bool Add(const std::string& name, const void* data, size_t size, int level, int64_t mtime);
    // Closes the archive and hands out its bytes; the writer is then empty.
    bool Finish(std::string& out);
    void Discard();

private:
    struct zip* archive_ = nullptr;
    struct zip_source* source_ = nullptr;
    std::deque<std::string> data_;  // the entries' bytes, alive until Finish
};
