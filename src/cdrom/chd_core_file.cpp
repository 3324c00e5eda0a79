/*
 * Lets libchdr read a CHD through a FileStream by filling its file record with four callbacks. The
 * constructor stores the object in argp, and each callback gets back to the stream from there.
 * Before the library opens the file, a caller can parse the raw header for hunk size and count.
 * For a dense version-5 map it can also have a larger size reported. Both header readers rewind
 * the stream to offset 0.
 */
#include "cdrom/chd_core_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/stream.h"

namespace {

ChdCoreFile* Owner(core_file* file) { return file ? static_cast<ChdCoreFile*>(file->argp) : nullptr; }

uint64_t CoreSize(core_file* file) {
    ChdCoreFile* f = Owner(file);
    if (!f || !f->stream) return ~0ull;
    int64_t size = f->stream->Size();
    // A size set by AllowDenseMap only ever raises the answer. Seeks from the end still use the
    // real size.
    return size < 0 ? ~0ull : std::max(uint64_t(size), f->reported_size);
}

size_t CoreRead(void* buffer, size_t size, size_t count, core_file* file) {
    ChdCoreFile* f = Owner(file);
    if (!f || !f->stream || !buffer || size == 0 || count == 0) return 0;
    // Keeps size * count from wrapping to a small total.
    if (count > SIZE_MAX / size) return 0;
    size_t total = size * count, done = 0;
    while (done < total) {
        int64_t got = f->stream->Read(static_cast<uint8_t*>(buffer) + done, int64_t(total - done));
        if (got <= 0) break;
        done += size_t(got);
    }
    // Counts whole items as fread does: 10 bytes read of 4-byte items gives 2.
    return done / size;
}

int CoreClose(core_file* file) {
    ChdCoreFile* f = Owner(file);
    if (!f) return 0;
    delete f->stream;
    // Cleared because the destructor deletes stream as well; a second close then deletes null.
    f->stream = nullptr;
    return 0;
}

int CoreSeek(core_file* file, int64_t offset, int origin) {
    ChdCoreFile* f = Owner(file);
    if (!f || !f->stream) return -1;
    int64_t base;
    switch (origin) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = f->stream->Tell(); break;
        case SEEK_END: base = f->stream->Size(); break;
        default: return -1;
    }
    if (base < 0) return -1;
    int64_t target;
    // Overflow and negative targets are refused before the stream moves, so a failed check leaves
    // the position alone.
    if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
    return f->stream->Seek(target) ? 0 : -1;
}

}  // namespace

ChdCoreFile::ChdCoreFile() {
    file.argp = this;
    file.fsize = CoreSize;
    file.fread = CoreRead;
    file.fclose = CoreClose;
    file.fseek = CoreSeek;
}

ChdCoreFile::~ChdCoreFile() { delete stream; }

namespace {

uint64_t BigEndian(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

}  // namespace

bool ChdCoreFile::ReadHunkSizes(uint32_t* hunk_bytes, uint64_t* hunk_count) {
    uint8_t h[CHD_V5_HEADER_SIZE] = {};
    if (!stream || !stream->Seek(0)) return false;
    const int64_t got = stream->Read(h, sizeof h);
    stream->Seek(0);
    if (got < CHD_V1_HEADER_SIZE || std::memcmp(h, "MComprHD", 8) != 0) return false;
    const uint32_t version = uint32_t(BigEndian(h + 12, 4));
    uint64_t bytes = 0, count = 0;
    switch (version) {
        case 1:
        case 2: {
            if (got < (version == 1 ? CHD_V1_HEADER_SIZE : CHD_V2_HEADER_SIZE)) return false;
            const uint64_t sector = version == 1 ? 512 : BigEndian(h + 76, 4);
            // Versions 1 and 2 give the hunk size in sectors: 8 sectors of 512 bytes make 4096.
            // Two 32-bit factors cannot overflow 64 bits, and the result is clamped below.
            bytes = BigEndian(h + 24, 4) * sector;
            count = BigEndian(h + 28, 4);
            break;
        }
        case 3:
            if (got < CHD_V3_HEADER_SIZE) return false;
            bytes = BigEndian(h + 76, 4);
            count = BigEndian(h + 24, 4);
            break;
        case 4:
            if (got < CHD_V4_HEADER_SIZE) return false;
            bytes = BigEndian(h + 44, 4);
            count = BigEndian(h + 24, 4);
            break;
        case 5: {
            if (got < CHD_V5_HEADER_SIZE) return false;
            bytes = BigEndian(h + 56, 4);
            const uint64_t logical = BigEndian(h + 32, 8);
            // Rounds up for a partly filled last hunk: 10000 bytes in 4096-byte hunks give 3. A
            // zero hunk size gives 0 instead of a division by zero.
            count = bytes ? logical / bytes + (logical % bytes != 0) : 0;
            break;
        }
        default: return false;
    }
    *hunk_bytes = bytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(bytes);
    *hunk_count = count;
    return true;
}

bool ChdCoreFile::AllowDenseMap(uint64_t hunk_count, uint64_t max_hunks) {
    reported_size = 0;
    uint8_t h[CHD_V5_HEADER_SIZE] = {};
    if (!stream || !stream->Seek(0)) return false;
    const int64_t got = stream->Read(h, sizeof h);
    stream->Seek(0);
    const int64_t size = stream->Size();
    if (got < CHD_V5_HEADER_SIZE || std::memcmp(h, "MComprHD", 8) != 0 || BigEndian(h + 12, 4) != 5 ||
        BigEndian(h + 16, 4) == 0 || size <= 0)
        return false;
    const uint64_t bits = uint64_t(size) * 8;
    // At or below one hunk per bit the real size already satisfies the library. The factor 91 is
    // 273 hunks over three bits. A 1 MiB file has 8388608 bits, so 100000000 hunks pass if
    // max_hunks allows them, and 12500001 bytes are reported.
    if (hunk_count <= bits || hunk_count > max_hunks || hunk_count > bits * 91) return false;
    reported_size = hunk_count / 8 + 1;
    return true;
}
