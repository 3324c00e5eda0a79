#include "stream.h"

#include <cstring>

#include "host_files.h"

namespace {

// Paths reach the host as they are: UTF-8 is the platform's own encoding.
// An empty path, or one longer than the program's path buffers, never opens.
bool UsablePath(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
    return std::strlen(path) < kMaxPathBytes;
}

}  // namespace

bool Stream::ReadExact(void* buffer, int64_t n) {
    if (n == 0) return true;
    if (buffer == nullptr || n < 0) return false;
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < n) {
        int64_t missing = n - done;
        int64_t got = Read(out + done, missing);
        if (got < 1 || got > missing) return false;
        done += got;
    }
    return true;
}

bool Stream::ReadAt(int64_t offset, void* buffer, int64_t n) {
    if (!IsValid() || offset < 0) return false;
    if (!Seek(offset)) return false;
    return ReadExact(buffer, n);
}

FileStream::~FileStream() { Close(); }

bool FileStream::Open(const char* path, bool writable) {
    Close();
    if (path == nullptr) return false;
    if (!UsablePath(path)) return false;
    // The host lets a folder be opened for reading, and its "size" is then
    // meaningless (a whole-file read would try to allocate exabytes). A file
    // stream is never a folder.
    if (IsDirectory(path)) return false;
    std::ios::openmode mode = std::ios::in | std::ios::binary;
    if (writable) mode |= std::ios::out;
    file_.clear();
    file_.open(path, mode);
    return IsGood();
}

bool FileStream::Create(const char* path) {
    Close();
    if (!UsablePath(path)) return false;
    file_.clear();
    file_.open(path, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
    return file_.is_open() && !file_.fail();
}

void FileStream::Close() {
    if (file_.is_open()) file_.close();  // a failing close sets the fail state
}

bool FileStream::IsOpen() const { return file_.is_open(); }

bool FileStream::IsGood() const { return file_.is_open() && file_.good(); }

bool FileStream::IsValid() const { return file_.is_open(); }

int64_t FileStream::Size() {
    if (!file_.is_open() || file_.bad()) return -1;
    std::streamoff here = file_.tellg();
    if (here < 0) here = 0;
    file_.clear();
    file_.seekg(0, std::ios::end);
    std::streamoff end = file_.tellg();
    file_.clear();
    file_.seekg(here, std::ios::beg);
    if (end < 0 || file_.fail()) return -1;
    return int64_t(end);
}

int64_t FileStream::Tell() {
    if (!file_.is_open()) return -1;
    std::streamoff pos = file_.tellg();
    return pos < 0 ? -1 : int64_t(pos);
}

bool FileStream::Seek(int64_t position) {
    if (position < 0 || !file_.is_open()) return false;
    file_.clear();
    file_.seekg(std::streamoff(position), std::ios::beg);
    return !file_.fail();
}

int64_t FileStream::Read(void* buffer, int64_t count) {
    if (buffer == nullptr || !file_.is_open() || count < 0) return -1;
    file_.read(static_cast<char*>(buffer), std::streamsize(count));
    return int64_t(file_.gcount());
}

int64_t FileStream::Write(const void* buffer, int64_t count) {
    if (buffer == nullptr || !file_.is_open() || count < 0) return -1;
    // Clear before asking for the position: after a read that reached the
    // end of the file the stream is in the fail state and would report -1,
    // which would make a write straight after such a read fail.
    file_.clear();
    std::streamoff pos = file_.tellg();
    if (pos < 0) {
        file_.clear();
        return -1;
    }
    file_.seekp(pos, std::ios::beg);
    file_.write(static_cast<const char*>(buffer), std::streamsize(count));
    if (file_.fail()) {
        file_.clear();
        return -1;
    }
    return count;
}

bool FileStream::Flush() {
    if (!file_.is_open()) return false;
    file_.flush();
    return !file_.fail();
}

FileStream* OpenFileStream(const char* path, bool writable) {
    auto* stream = new FileStream();
    if (!stream->Open(path, writable)) {
        delete stream;
        return nullptr;
    }
    return stream;
}

FileStream* CreateFileStream(const char* path) {
    auto* stream = new FileStream();
    if (!stream->Create(path)) {
        delete stream;
        return nullptr;
    }
    return stream;
}
