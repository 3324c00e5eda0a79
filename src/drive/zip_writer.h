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
    // Deflated entries are packed side by side on a few threads first (a
    // package holds megabytes of them), then libzip writes them as they are.
    bool Finish(std::string& out);
    void Discard();

    // One deflated entry: its bytes, and once packed its raw deflate stream
    // and CRC-32. Public for the libzip source callback.
    struct Packed {
        std::string data;
        int level = 6;
        std::string deflated;
        uint32_t crc = 0;
        bool ok = false;
        size_t read_at = 0;
    };

private:
    bool PackAll();

    struct zip* archive_ = nullptr;
    struct zip_source* source_ = nullptr;
    std::deque<std::string> data_;  // the stored entries' bytes, alive until Finish
    std::deque<Packed> packed_;     // the deflated entries, alive until Finish
};
