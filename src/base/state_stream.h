#pragma once
// Two-way save-state serializer and the fixed-buffer streams used for states
// kept in memory (rewind snapshots, run-ahead, size queries).
//
// A device's SerializeState names every field once; the record's direction
// decides whether the bytes go out or come in, so saving and loading can never
// disagree on order or width. Errors are not checked per field: the caller
// tests the stream once after the last block.

#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <streambuf>
#include <type_traits>

// A state written over, or read back from, a buffer that holds an earlier
// state of this machine, kept by one user of the bus's page marks: the RAM
// block steps over the pages that user has not seen written since.
struct StateReuse {
    uint8_t user = 0;         // the user's mark bit (MemoryBus::kDirty...)
    bool valid = false;       // the buffer's RAM block equals RAM but for marked pages
    uint64_t ram_offset = 0;  // where the RAM block starts in the buffer
    uint64_t ram_length = 0;
};

struct StateStream {
    std::ostream* out = nullptr;  // saving writes here
    std::istream* in = nullptr;   // loading reads here
    bool writing = false;         // true: save, false: load
    StateReuse* reuse = nullptr;  // set only over a reused in-memory buffer

    static StateStream ForSave(std::ostream* o) {
        StateStream s;
        s.out = o;
        s.writing = true;
        return s;
    }
    static StateStream ForLoad(std::istream* i) {
        StateStream s;
        s.in = i;
        s.writing = false;
        return s;
    }

    // Writes or reads `size` raw bytes at `data` (one call per field or fixed array).
    void Bytes(void* data, size_t size) {
        if (size == 0) return;
        if (writing) {
            if (out) out->write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        } else if (in) {
            in->read(static_cast<char*>(data), static_cast<std::streamsize>(size));
        }
    }

    // The offset in the stream (-1 cast when it cannot tell).
    uint64_t Position() const {
        if (writing) return out ? static_cast<uint64_t>(static_cast<std::streamoff>(out->tellp())) : ~0ull;
        return in ? static_cast<uint64_t>(static_cast<std::streamoff>(in->tellg())) : ~0ull;
    }

    // Steps over `size` bytes that the buffer already holds.
    void Skip(size_t size) {
        if (size == 0) return;
        if (writing) {
            if (out) out->seekp(static_cast<std::streamoff>(size), std::ios_base::cur);
        } else if (in) {
            in->seekg(static_cast<std::streamoff>(size), std::ios_base::cur);
        }
    }

    // One scalar field in its own width (little-endian host layout).
    template <typename T>
    void Value(T& v) {
        static_assert(std::is_trivially_copyable_v<T>, "state fields must be plain data");
        Bytes(&v, sizeof(T));
    }

    // A fixed array of plain values in one call.
    template <typename T>
    void Array(T* values, size_t count) {
        static_assert(std::is_trivially_copyable_v<T>, "state fields must be plain data");
        Bytes(values, sizeof(T) * count);
    }

    // True when the stream in use has failed (short read, refused write).
    bool Failed() const {
        if (writing) return out == nullptr || !out->good();
        return in == nullptr || in->fail();
    }
};

// Stream buffer whose put area is a caller's block of fixed capacity. A block
// write that does not fit writes nothing and fails the stream.
class MemoryWriteBuf : public std::streambuf {
public:
    MemoryWriteBuf(void* block, size_t capacity);
    // Bytes written so far (put position minus block start).
    size_t Written() const { return static_cast<size_t>(pptr() - pbase()); }

protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override;
    int_type overflow(int_type ch) override;
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    char* start_;
    char* end_;
};

// Stream buffer whose get area is a caller's block of given size.
class MemoryReadBuf : public std::streambuf {
public:
    MemoryReadBuf(const void* block, size_t size);

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    char* start_;
    char* end_;
};
