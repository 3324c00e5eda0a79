#include "base/state_stream.h"

#include <cstring>

MemoryWriteBuf::MemoryWriteBuf(void* block, size_t capacity)
    : start_(static_cast<char*>(block)), end_(static_cast<char*>(block) + capacity) {
    setp(start_, end_);
}

std::streamsize MemoryWriteBuf::xsputn(const char* s, std::streamsize n) {
    if (n <= 0) return 0;
    if (n > epptr() - pptr()) return 0;  // all or nothing
    std::memcpy(pptr(), s, static_cast<size_t>(n));
    pbump(static_cast<int>(n));
    return n;
}

MemoryWriteBuf::int_type MemoryWriteBuf::overflow(int_type) { return traits_type::eof(); }

MemoryWriteBuf::pos_type MemoryWriteBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                                 std::ios_base::openmode which) {
    if (!(which & std::ios_base::out)) return pos_type(off_type(-1));
    const char* origin = dir == std::ios_base::beg ? start_ : dir == std::ios_base::cur ? pptr() : end_;
    off_type target = (origin - start_) + off;
    if (target < 0 || target > end_ - start_) return pos_type(off_type(-1));
    setp(start_, end_);
    // pbump takes an int; step in chunks so blocks above 2 GB still seek correctly.
    off_type left = target;
    while (left > 0) {
        int step = left > 0x40000000 ? 0x40000000 : static_cast<int>(left);
        pbump(step);
        left -= step;
    }
    return pos_type(target);
}

MemoryWriteBuf::pos_type MemoryWriteBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}

MemoryReadBuf::MemoryReadBuf(const void* block, size_t size)
    : start_(const_cast<char*>(static_cast<const char*>(block))), end_(start_ + size) {
    setg(start_, start_, end_);
}

MemoryReadBuf::pos_type MemoryReadBuf::seekoff(off_type off, std::ios_base::seekdir dir,
                                               std::ios_base::openmode which) {
    if (!(which & std::ios_base::in)) return pos_type(off_type(-1));
    const char* origin = dir == std::ios_base::beg ? start_ : dir == std::ios_base::cur ? gptr() : end_;
    off_type target = (origin - start_) + off;
    if (target < 0 || target > end_ - start_) return pos_type(off_type(-1));
    setg(start_, start_ + target, end_);
    return pos_type(target);
}

MemoryReadBuf::pos_type MemoryReadBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
    return seekoff(off_type(pos), std::ios_base::beg, which);
}
