#include "cdrom/chd_core_file.h"

#include <cstdint>
#include <cstdio>

#include "stream.h"

namespace {

ChdCoreFile* Owner(core_file* file) { return file ? static_cast<ChdCoreFile*>(file->argp) : nullptr; }

uint64_t CoreSize(core_file* file) {
    ChdCoreFile* f = Owner(file);
    if (!f || !f->stream) return ~0ull;
    int64_t size = f->stream->Size();
    return size < 0 ? ~0ull : uint64_t(size);
}

size_t CoreRead(void* buffer, size_t size, size_t count, core_file* file) {
    ChdCoreFile* f = Owner(file);
    if (!f || !f->stream || !buffer || size == 0 || count == 0) return 0;
    if (count > SIZE_MAX / size) return 0;
    size_t total = size * count, done = 0;
    while (done < total) {
        int64_t got = f->stream->Read(static_cast<uint8_t*>(buffer) + done, int64_t(total - done));
        if (got <= 0) break;
        done += size_t(got);
    }
    return done / size;
}

int CoreClose(core_file* file) {
    ChdCoreFile* f = Owner(file);
    if (!f) return 0;
    delete f->stream;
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
