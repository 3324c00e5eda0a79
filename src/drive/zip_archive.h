#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class FileStream;
class Stream;
struct zip;

// A ZIP entry's directory record as the reader sees it. Names are taken as
// stored with every '\' turned into '/'.
struct ZipEntryInfo {
    std::string name;
    uint64_t size = 0;  // declared uncompressed size
    int64_t mtime = 0;  // seconds since 1970
    bool is_directory = false;
    bool is_symlink = false;  // a Unix link entry: never unpacked
    bool readable = true;     // not encrypted, and compressed by a method we can inflate
    uint32_t crc = 0;         // CRC-32 of the data, as the central directory declares it
    bool has_crc = false;
};

// Entries read whole into memory are refused above this size, so a ZIP that
// declares a huge member cannot make us allocate it.
constexpr uint64_t kZipMaxEntryInMemory = 1024ull * 1024 * 1024;
// A single unpacked file may not grow beyond this (an 8 GiB disc image is
// the biggest thing anybody keeps in a ZIP for us).
constexpr uint64_t kZipMaxEntryOnDisk = 8ull * 1024 * 1024 * 1024;

// The program's one read-only ZIP reader (libzip underneath). The archive is
// read through a FileStream rather than the library's own file access, and
// unpacking treats every entry name as hostile outside input. One thread
// at a time; no lock.
class ZipArchive {
public:
    ZipArchive() = default;
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    // Opens the file read-only and reads the central directory. A previous
    // archive is closed first; on failure everything is released.
    bool Open(const std::string& path);
    // The same over a copy of a block of memory the record then owns.
    bool OpenMemory(const void* data, size_t size);
    // Ends the reader, frees the memory and the stream and empties the
    // record; harmless on an empty record.
    void Close();
    bool IsOpen() const { return reader_open; }

    uint64_t EntryCount() const;
    bool EntryStat(uint64_t index, ZipEntryInfo& info) const;
    // Index of the entry of this full name, ASCII case ignored and '\' taken
    // as '/'; -1 when there is none.
    int64_t FindEntry(const std::string& name) const;

    // The whole uncompressed entry; `out` is emptied first. False when the
    // reader is not open, the entry is a link, is larger than `max_size`,
    // inflates to more or fewer bytes than it declares, or fails its CRC.
    bool ReadEntry(uint64_t index, std::string& out, uint64_t max_size = kZipMaxEntryInMemory);
    bool ReadEntryByName(const std::string& name, std::string& out);
    // The first `n` bytes of an entry (all of it when it is shorter), without
    // inflating the rest; false on a link or a read failure.
    bool ReadEntryPrefix(uint64_t index, size_t n, std::string& out);
    // Unpacks every safe entry below `target` (created with its parents).
    // Unsafe names and links are skipped with an info line. A failing entry
    // leaves no file under its name; files unpacked before it stay.
    bool ExtractAll(const std::string& target);

    // True for names that must not be unpacked: empty, absolute, with a
    // drive letter, or with a ".." component (after '\' became '/').
    static bool IsUnsafeEntryName(const std::string& name);

    // The reader's positioned read from the archive file: n, or 0 on any
    // failure (short reads are continued until n bytes arrive).
    static int64_t ReadCallback(Stream* source, int64_t offset, void* buffer, int64_t n);
    // The extraction's positioned write into `output`: n, or 0 on failure.
    static int64_t WriteCallback(ZipArchive* record, int64_t offset, const void* buffer, int64_t n);

    struct zip* archive = nullptr;
    FileStream* stream = nullptr;  // owned; the archive file
    Stream* output = nullptr;      // the file an extraction is writing
    uint64_t output_offset = 0;
    uint8_t* memory = nullptr;  // owned; an archive read from memory
    size_t memory_size = 0;
    bool reader_open = false;

private:
    bool OpenSource(void* source);
    bool ExtractEntry(uint64_t index, uint64_t declared, Stream* out);
    void* source_state_ = nullptr;  // the stream source's cursor and error
};
