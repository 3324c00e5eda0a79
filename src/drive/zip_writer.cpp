/*
 * Builds a ZIP archive in memory and returns it as one string. Start opens a libzip archive over a
 * growable buffer, Add copies each entry's bytes and registers a source over the copy, and Finish
 * packs, closes the archive and reads the buffer back. libzip reads the entries during zip_close,
 * so the copies in the two deques must outlive that call. A deflated entry goes through Pack, and
 * PackedSource then serves the result to libzip.
 */
#include "drive/zip_writer.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/side_by_side.h"

namespace {

// Packages below this many bytes of deflated entries are packed on the
// calling thread: starting threads would cost more than it saves.
constexpr size_t kParallelPackBytes = 256 * 1024;
constexpr unsigned kMaxPackThreads = 4;

// A raw deflate stream, as a ZIP entry holds it.
void Pack(ZipWriter::Packed& p) {
    // PackAll has normally done the work before libzip asks, so the calls from the source callback
    // return here. An entry that failed is tried again.
    if (p.ok) return;
    p.crc = uint32_t(crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(p.data.data()), uInt(p.data.size())));
    z_stream z{};
    // Negative window bits give a stream without zlib header or checksum, which is why the CRC is
    // computed separately above.
    if (deflateInit2(&z, p.level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
    // deflateBound is the worst case for this input, so one deflate call with Z_FINISH has room to
    // reach Z_STREAM_END. Any other result counts as failure.
    p.deflated.resize(deflateBound(&z, uLong(p.data.size())));
    z.next_in = reinterpret_cast<Bytef*>(p.data.data());
    z.avail_in = uInt(p.data.size());
    z.next_out = reinterpret_cast<Bytef*>(p.deflated.data());
    z.avail_out = uInt(p.deflated.size());
    const int result = deflate(&z, Z_FINISH);
    p.deflated.resize(z.total_out);
    deflateEnd(&z);
    p.ok = result == Z_STREAM_END;
    if (!p.ok) p.deflated.clear();
}

// The libzip source of one deflated entry: it reports its data as already
// deflated, so libzip copies the stream instead of packing it again.
zip_int64_t PackedSource(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    auto* p = static_cast<ZipWriter::Packed*>(userdata);
    switch (command) {
        case ZIP_SOURCE_OPEN:
            Pack(*p);
            // Each open starts again at the first byte, so the source can be read more than once.
            p->read_at = 0;
            return p->ok ? 0 : -1;
        case ZIP_SOURCE_READ: {
            // Once everything is handed out this is 0, which libzip takes as the end. With 10
            // deflated bytes and a length of 8, the reads return 8, 2 and 0.
            const size_t n = std::min<size_t>(size_t(length), p->deflated.size() - p->read_at);
            std::memcpy(data, p->deflated.data() + p->read_at, n);
            p->read_at += n;
            return zip_int64_t(n);
        }
        case ZIP_SOURCE_CLOSE: return 0;
        case ZIP_SOURCE_STAT: {
            // The compressed size and the CRC exist only after packing, so a stat that comes
            // before the open has to pack too.
            Pack(*p);
            if (!p->ok || length < sizeof(zip_stat_t)) return -1;
            auto* st = static_cast<zip_stat_t*>(data);
            zip_stat_init(st);
            st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
            st->size = p->data.size();
            st->comp_size = p->deflated.size();
            st->comp_method = ZIP_CM_DEFLATE;
            st->crc = p->crc;
            return sizeof(zip_stat_t);
        }
        case ZIP_SOURCE_ERROR: {
            if (length < 2 * sizeof(int)) return -1;
            int* codes = static_cast<int*>(data);
            codes[0] = ZIP_ER_INTERNAL;
            codes[1] = 0;
            return 2 * sizeof(int);
        }
        // The Packed belongs to the writer's packed_, so there is nothing to release here.
        case ZIP_SOURCE_FREE: return 0;
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                                  ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
        default: return -1;
    }
}

}  // namespace

ZipWriter::~ZipWriter() { Discard(); }

void ZipWriter::Discard() {
    // The archive goes first, because its sources point into data_ and packed_, which are cleared
    // last.
    if (archive_) zip_discard(archive_);
    archive_ = nullptr;
    if (source_) zip_source_free(source_);
    source_ = nullptr;
    data_.clear();
    packed_.clear();
}

bool ZipWriter::Start() {
    Discard();
    zip_error_t error;
    zip_error_init(&error);
    source_ = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (source_) {
        // The archive takes a reference; ours keeps the bytes after close.
        zip_source_keep(source_);
        archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, &error);
        if (!archive_) {
            zip_source_free(source_);  // the failed open's reference
        }
    }
    zip_error_fini(&error);
    if (!archive_) {
        Discard();
        return false;
    }
    return true;
}

bool ZipWriter::Add(const std::string& name, const void* data, size_t size, int level, int64_t mtime) {
    if (!archive_) return false;
    zip_source_t* entry = nullptr;
    if (level == 0) {
        // A deque does not move its elements when it grows at the end, so the pointers given to
        // libzip for earlier entries stay valid. The final 0 below keeps libzip from freeing the
        // bytes.
        data_.emplace_back(static_cast<const char*>(data), size);
        const std::string& kept = data_.back();
        entry = zip_source_buffer(archive_, kept.data(), kept.size(), 0);
    } else {
        Packed& p = packed_.emplace_back();
        p.data.assign(static_cast<const char*>(data), size);
        p.level = std::clamp(level, 1, 9);
        entry = zip_source_function(archive_, PackedSource, &p);
    }
    if (!entry) return false;
    zip_int64_t index = zip_file_add(archive_, name.c_str(), entry, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // libzip takes the source over only when the add succeeds, for instance not when the name
        // already exists.
        zip_source_free(entry);
        return false;
    }
    const zip_uint64_t at = static_cast<zip_uint64_t>(index);
    // A deflated entry keeps the default method: libzip then takes the
    // source's own (deflate) and copies its stream.
    if (level == 0 && zip_set_file_compression(archive_, at, ZIP_CM_STORE, 0) != 0) return false;
    if (mtime != 0 && zip_file_set_mtime(archive_, at, static_cast<time_t>(mtime), 0) != 0) return false;
    return true;
}

bool ZipWriter::PackAll() {
    size_t bytes = 0;
    for (const Packed& p : packed_) bytes += p.data.size();
    // Each index has its own Packed, so calls for different indexes share no data. The threshold
    // counts bytes before compression.
    RunSideBySide(packed_.size(), bytes >= kParallelPackBytes ? kMaxPackThreads : 1,
                  [this](size_t i) { Pack(packed_[i]); });
    return std::all_of(packed_.begin(), packed_.end(), [](const Packed& p) { return p.ok; });
}

bool ZipWriter::Finish(std::string& out) {
    out.clear();
    if (!archive_) return false;
    if (!PackAll() || zip_close(archive_) != 0) {
        Discard();
        return false;
    }
    // A successful zip_close has freed the handle, so it must not reach zip_discard. The buffer
    // survives through the reference kept in Start.
    archive_ = nullptr;
    bool ok = false;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(source_, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && zip_source_open(source_) == 0) {
        out.resize(static_cast<size_t>(st.size));
        // A short read counts as failure, so the caller gets the whole archive or an empty string.
        ok = zip_source_read(source_, out.data(), st.size) == static_cast<zip_int64_t>(st.size);
        zip_source_close(source_);
    }
    if (!ok) out.clear();
    Discard();
    return ok;
}
