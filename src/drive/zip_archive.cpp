/*
 * Reads ZIP archives through libzip, from a file stream or from an owned copy of a memory block,
 * and unpacks entries to strings or to disk. Open and OpenMemory each build a libzip source and
 * hand it to OpenSource; Close undoes whatever part of that was set up, so failure paths can call
 * it at any stage. For a file, libzip pulls its bytes through StreamSourceCallback and
 * ReadCallback. Whole entries flow through ExtractEntry and WriteCallback into the stream held in
 * `output`, which is set just for the length of one extraction. Entry details come from EntryStat,
 * which the extracting methods call first.
 */
#include "drive/zip_archive.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/host_files.h"
#include "base/log.h"
#include "base/stream.h"
#include "base/string_util.h"

namespace {

// The cursor and error of the stream-backed libzip source.
struct StreamSource {
    Stream* stream = nullptr;
    int64_t size = 0;
    int64_t position = 0;
    zip_error_t error;
};

// Answers libzip's requests for the archive file. The cursor lives in StreamSource rather than in
// the stream, since each read passes its own offset.
zip_int64_t StreamSourceCallback(void* user, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* s = static_cast<StreamSource*>(user);
    switch (command) {
        case ZIP_SOURCE_OPEN: s->position = 0; return 0;
        case ZIP_SOURCE_READ: {
            int64_t left = s->size - s->position;
            // Clamps the request to what is left: at position 90 of 100, asking for 64 bytes
            // yields 10. At the end it yields 0, which libzip takes as end of file.
            int64_t n = int64_t(std::min<zip_uint64_t>(length, zip_uint64_t(std::max<int64_t>(left, 0))));
            if (n == 0) return 0;
            if (ZipArchive::ReadCallback(s->stream, s->position, data, n) != n) {
                zip_error_set(&s->error, ZIP_ER_READ, EIO);
                return -1;
            }
            s->position += n;
            return n;
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &s->error);
            if (!st) return -1;
            zip_stat_init(st);
            st->size = zip_uint64_t(s->size);
            st->valid |= ZIP_STAT_SIZE;
            return sizeof(*st);
        }
        case ZIP_SOURCE_ERROR: return zip_error_to_data(&s->error, data, length);
        // Nothing is released here, because Close owns the state and deletes it after the archive
        // is gone.
        case ZIP_SOURCE_FREE: return 0;
        case ZIP_SOURCE_SEEK: {
            // Resolves the set, current and end forms of a seek and refuses a target outside
            // 0..size, leaving the old position in place.
            zip_int64_t at = zip_source_seek_compute_offset(zip_uint64_t(s->position), zip_uint64_t(s->size), data,
                                                            length, &s->error);
            if (at < 0) return -1;
            s->position = at;
            return 0;
        }
        case ZIP_SOURCE_TELL: return s->position;
        // Declares a source that can be read and seeked but not written; libzip needs seeking to
        // reach the central directory at the end of the file.
        case ZIP_SOURCE_SUPPORTS: return ZIP_SOURCE_SUPPORTS_SEEKABLE;
        default: zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0); return -1;
    }
}

std::string ForwardSlashes(const char* name) {
    std::string n = name ? name : "";
    std::replace(n.begin(), n.end(), '\\', '/');
    return n;
}

// Folds A-Z alone, independent of the locale; bytes of accented or multi-byte characters have to
// match exactly.
bool SameNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

ZipArchive::~ZipArchive() { Close(); }

// Takes over the source, which may be null when its creation failed. After success the archive
// owns it.
bool ZipArchive::OpenSource(void* source_pointer) {
    auto* source = static_cast<zip_source_t*>(source_pointer);
    if (!source) {
        Close();
        return false;
    }
    zip_error_t error;
    zip_error_init(&error);
    archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    zip_error_fini(&error);
    if (!archive) {
        // A failed open leaves the source with the caller, so it is freed here, before Close
        // deletes the state or memory it refers to.
        zip_source_free(source);
        Close();
        return false;
    }
    reader_open = true;
    return true;
}

bool ZipArchive::Open(const std::string& path) {
    Close();
    stream = OpenFileStream(path, false);
    if (!stream) return false;
    int64_t size = stream->Size();
    if (size < 0) {
        Close();
        return false;
    }
    auto* state = new StreamSource;
    state->stream = stream;
    state->size = size;
    zip_error_init(&state->error);
    // Stored before the source is created, so that Close can free the state whichever later step
    // fails.
    source_state_ = state;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_function_create(StreamSourceCallback, state, &error);
    zip_error_fini(&error);
    return OpenSource(source);
}

bool ZipArchive::OpenMemory(const void* data, size_t size) {
    Close();
    if (!data || size == 0) return false;
    memory = new uint8_t[size];
    memcpy(memory, data, size);
    memory_size = size;
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells libzip not to free the block; it reads from it in place, so `memory` must
    // outlive the archive and is deleted in Close.
    zip_source_t* source = zip_source_buffer_create(memory, memory_size, 0, &error);
    zip_error_fini(&error);
    return OpenSource(source);
}

void ZipArchive::Close() {
    // The archive has to go first: its source still points at the state, the memory block and the
    // stream released below.
    if (archive) zip_discard(archive);  // also frees its source
    archive = nullptr;
    if (source_state_) {
        auto* state = static_cast<StreamSource*>(source_state_);
        zip_error_fini(&state->error);
        delete state;
        source_state_ = nullptr;
    }
    delete[] memory;
    memory = nullptr;
    memory_size = 0;
    delete stream;
    stream = nullptr;
    output = nullptr;
    output_offset = 0;
    reader_open = false;
}

uint64_t ZipArchive::EntryCount() const {
    if (!reader_open) return 0;
    zip_int64_t n = zip_get_num_entries(archive, 0);
    return n < 0 ? 0 : uint64_t(n);
}

// `info` is reset before anything can fail, so a false return leaves default values. Fields the
// archive doesn't supply become 0, and an entry without a size then extracts successfully only if
// it is empty.
bool ZipArchive::EntryStat(uint64_t index, ZipEntryInfo& info) const {
    info = ZipEntryInfo{};
    if (!reader_open) return false;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) return false;
    info.name = ForwardSlashes(st.name);
    info.size = (st.valid & ZIP_STAT_SIZE) ? uint64_t(st.size) : 0;
    info.mtime = (st.valid & ZIP_STAT_MTIME) ? int64_t(st.mtime) : 0;
    info.has_crc = (st.valid & ZIP_STAT_CRC) != 0;
    info.crc = info.has_crc ? uint32_t(st.crc) : 0;
    // A directory is recognised by its trailing slash; since the name is already converted, one
    // stored as "DIR\" counts too.
    info.is_directory = !info.name.empty() && info.name.back() == '/';
    if ((st.valid & ZIP_STAT_COMP_METHOD) && !zip_compression_method_supported(st.comp_method, 0))
        info.readable = false;
    if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) && st.encryption_method != ZIP_EM_NONE) info.readable = false;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX) {
        // For entries made on Unix the upper 16 bits hold the file mode: 0xA1FF0000 gives 0xA1FF,
        // whose type bits 0xA000 mark a symbolic link. Other systems don't define these bits that
        // way, hence the check of `opsys`.
        uint32_t mode = attributes >> 16;
        info.is_symlink = (mode & S_IFMT) == S_IFLNK;
    }
    return true;
}

// A linear scan in archive order, so the first of several matching names wins. With no open reader
// the count is 0 and `archive` isn't touched.
int64_t ZipArchive::FindEntry(const std::string& name) const {
    std::string wanted = ForwardSlashes(name.c_str());
    uint64_t count = EntryCount();
    for (uint64_t i = 0; i < count; ++i) {
        const char* stored = zip_get_name(archive, i, 0);
        if (stored && SameNoCase(ForwardSlashes(stored), wanted)) return int64_t(i);
    }
    return -1;
}

// Inflates an entry into `out` in chunks of up to 256 KiB and succeeds only when exactly
// `declared` bytes came out. The reader must be open. On failure `out` may already hold part of
// the data, which the callers discard.
bool ZipArchive::ExtractEntry(uint64_t index, uint64_t declared, Stream* out) {
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file) return false;
    output = out;
    output_offset = 0;
    std::vector<uint8_t> chunk(256 * 1024);
    uint64_t total = 0;
    bool ok = true;
    for (;;) {
        zip_int64_t got = zip_fread(file, chunk.data(), chunk.size());
        if (got < 0) {
            ok = false;
            break;
        }
        // The loop reads on until libzip reports the end, even when `declared` bytes have arrived,
        // because the CRC is compared at that point and a mismatch shows up as a negative result.
        if (got == 0) break;
        // The declared size bounds what we take: an entry that inflates
        // further is corrupt or hostile.
        if (total + uint64_t(got) > declared) {
            ok = false;
            break;
        }
        if (WriteCallback(this, int64_t(total), chunk.data(), got) != got) {
            ok = false;
            break;
        }
        total += uint64_t(got);
    }
    zip_fclose(file);
    output = nullptr;
    return ok && total == declared;
}

bool ZipArchive::ReadEntry(uint64_t index, std::string& out, uint64_t max_size) {
    out.clear();
    ZipEntryInfo info;
    if (!EntryStat(index, info) || info.is_symlink || info.size > max_size) return false;
    // Reserves no more than 64 MiB up front: an entry declaring 900 MiB gets the rest of its
    // memory only as data really arrives.
    out.reserve(size_t(std::min<uint64_t>(info.size, 64ull * 1024 * 1024)));
    StringSink sink(out);
    if (!ExtractEntry(index, info.size, &sink)) {
        out.clear();
        return false;
    }
    return true;
}

bool ZipArchive::ReadEntryPrefix(uint64_t index, size_t n, std::string& out) {
    out.clear();
    ZipEntryInfo info;
    if (!EntryStat(index, info) || info.is_symlink) return false;
    // Asking for 512 bytes of a 100-byte entry makes `want` 100. Reading stops there without going
    // on to the end of the entry, so success says nothing about the CRC.
    const size_t want = size_t(std::min<uint64_t>(info.size, n));
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file) return false;
    out.resize(want);
    size_t got = 0;
    while (got < want) {
        zip_int64_t r = zip_fread(file, out.data() + got, want - got);
        if (r <= 0) break;
        got += size_t(r);
    }
    zip_fclose(file);
    if (got != want) {
        out.clear();
        return false;
    }
    return true;
}

bool ZipArchive::ReadEntryByName(const std::string& name, std::string& out) {
    out.clear();
    int64_t index = FindEntry(name);
    return index >= 0 && ReadEntry(uint64_t(index), out);
}

bool ZipArchive::IsUnsafeEntryName(const std::string& stored) {
    std::string name = ForwardSlashes(stored.c_str());
    if (name.empty() || name[0] == '/') return true;
    if (name.size() >= 2 && name[1] == ':') return true;
    size_t start = 0;
    // Checks each component between slashes: "a/../b" is caught at its second one, while "..a"
    // passes because the whole component has to be "..". Using <= lets the empty component after a
    // trailing slash end the loop normally.
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return true;
        start = end + 1;
    }
    return false;
}

// Stops at the first entry that fails, whereas unsafe names and links are passed over. An entry
// declaring more than kZipMaxEntryOnDisk counts as a failure, not as a skip.
bool ZipArchive::ExtractAll(const std::string& target) {
    if (!reader_open || !MakeDirectories(target)) return false;
    uint64_t count = EntryCount();
    for (uint64_t i = 0; i < count; ++i) {
        ZipEntryInfo info;
        if (!EntryStat(i, info)) return false;
        if (IsUnsafeEntryName(info.name) || info.is_symlink) {
            const char* stored = zip_get_name(archive, i, 0);
            Log::Print("Skipping an unsafe ZIP entry: %s", stored ? stored : "");
            continue;
        }
        std::string path = JoinPath(target, info.name);
        if (info.is_directory) {
            if (!MakeDirectories(StripTrailingSeparators(path))) return false;
            continue;
        }
        if (info.size > kZipMaxEntryOnDisk) return false;
        // Parents are made for each file, since an archive may list a file before its folder or
        // leave the folder out.
        if (!MakeDirectories(ParentPath(path))) return false;
        // A temporary name of its own: "name.tmp" may be another member
        // of the same archive, unpacked before this one.
        std::string temp;
        FileStream* out = CreateUniqueTempStream(path.c_str(), temp);
        bool ok = out && ExtractEntry(i, info.size, out);
        if (out) {
            // Flush comes first in the expression so it runs even after a failed extraction, and
            // its own failure fails the entry. The stream is deleted before the file is renamed or
            // removed.
            ok = out->Flush() && ok;
            delete out;
        }
        if (!ok) {
            if (!temp.empty()) DeleteFileUtf8(temp);
            return false;
        }
        // The final name appears only once the contents are complete, so a failed entry leaves any
        // earlier file at that path alone.
        if (!ReplaceFile(temp, path)) {
            DeleteFileUtf8(temp);
            return false;
        }
        // Set after the rename because it goes by the final path. A time of 0 means the archive
        // gave none, and the file keeps its time of unpacking.
        if (info.mtime != 0) SetFileTimeUtf8(path, info.mtime);
    }
    return true;
}

// All or nothing: a partial read counts as 0. A request for 0 bytes also returns 0, which is why
// the source callback handles that case before calling.
int64_t ZipArchive::ReadCallback(Stream* source, int64_t offset, void* buffer, int64_t n) {
    if (!source || !source->IsOpen() || offset < 0 || n < 0) return 0;
    if (n == 0) return 0;
    return source->ReadAt(offset, buffer, n) ? n : 0;
}

int64_t ZipArchive::WriteCallback(ZipArchive* record, int64_t offset, const void* buffer, int64_t n) {
    if (!record || !record->output || !record->output->IsOpen() || !buffer || n < 0) return 0;
    // `offset` counts from the start of the entry, and `output_offset` shifts it to where the
    // entry begins in the output; ExtractEntry sets that to 0.
    int64_t at = int64_t(record->output_offset) + offset;
    if (at < 0 || !record->output->Seek(at)) return 0;
    return record->output->Write(buffer, n) == n ? n : 0;
}
