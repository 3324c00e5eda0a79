#include "drive/zip_writer.h"

#include <zip.h>

#include <cstdio>

ZipWriter::~ZipWriter() { Discard(); }

void ZipWriter::Discard() {
    if (archive_) zip_discard(archive_);
    archive_ = nullptr;
    if (source_) zip_source_free(source_);
    source_ = nullptr;
    data_.clear();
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
    data_.emplace_back(static_cast<const char*>(data), size);
    const std::string& kept = data_.back();
    zip_source_t* entry = zip_source_buffer(archive_, kept.data(), kept.size(), 0);
    if (!entry) return false;
    zip_int64_t index = zip_file_add(archive_, name.c_str(), entry, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(entry);
        return false;
    }
    const zip_uint64_t at = static_cast<zip_uint64_t>(index);
    if (level == 0) {
        if (zip_set_file_compression(archive_, at, ZIP_CM_STORE, 0) != 0) return false;
    } else if (zip_set_file_compression(archive_, at, ZIP_CM_DEFLATE, static_cast<zip_uint32_t>(level)) != 0) {
        return false;
    }
    if (mtime != 0 && zip_file_set_mtime(archive_, at, static_cast<time_t>(mtime), 0) != 0) return false;
    return true;
}

bool ZipWriter::Finish(std::string& out) {
    out.clear();
    if (!archive_) return false;
    if (zip_close(archive_) != 0) {
        Discard();
        return false;
    }
    archive_ = nullptr;
    bool ok = false;
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(source_, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && zip_source_open(source_) == 0) {
        out.resize(static_cast<size_t>(st.size));
        ok = zip_source_read(source_, out.data(), st.size) == static_cast<zip_int64_t>(st.size);
        zip_source_close(source_);
    }
    if (!ok) out.clear();
    Discard();
    return ok;
}
