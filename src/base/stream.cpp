#include "base/stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/host_files.h"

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

int OpenRegularFile(const char* path, int flags) {
    if (!UsablePath(path)) return -1;
    int fd = ::open(path, flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

bool FileStream::Open(const char* path, bool writable) {
    Close();
    if (!UsablePath(path)) return false;
    return Adopt(OpenRegularFile(path, writable ? O_RDWR : O_RDONLY));
}

bool FileStream::Create(const char* path) {
    Close();
    if (!UsablePath(path)) return false;
    // Truncated only once it is known to be a regular file.
    int fd = OpenRegularFile(path, O_RDWR | O_CREAT);
    if (fd >= 0 && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        fd = -1;
    }
    return Adopt(fd);
}

bool FileStream::Adopt(int fd) {
    Close();
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    position_ = 0;
    at_end_ = failed_ = bad_ = false;
    return true;
}

void FileStream::Close() {
    if (fd_ < 0) return;
    if (::close(fd_) != 0) bad_ = true;
    fd_ = -1;
}

bool FileStream::IsOpen() const { return fd_ >= 0; }

bool FileStream::IsGood() const { return fd_ >= 0 && !at_end_ && !failed_ && !bad_; }

bool FileStream::IsValid() const { return fd_ >= 0; }

bool FileStream::Identity(uint64_t& device, uint64_t& inode) const {
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return false;
    device = uint64_t(st.st_dev);
    inode = uint64_t(st.st_ino);
    return true;
}

int64_t FileStream::Size() {
    if (fd_ < 0 || bad_) return -1;
    struct stat st;
    if (::fstat(fd_, &st) != 0 || st.st_size < 0) return -1;
    return int64_t(st.st_size);
}

int64_t FileStream::Tell() { return fd_ < 0 ? -1 : position_; }

bool FileStream::Seek(int64_t position) {
    if (position < 0 || fd_ < 0) return false;
    at_end_ = failed_ = false;
    position_ = position;
    return true;
}

int64_t FileStream::Read(void* buffer, int64_t count) {
    if (buffer == nullptr || fd_ < 0 || count < 0) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(fd_, out + done, size_t(count - done), off_t(position_ + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            bad_ = failed_ = true;
            break;
        }
        if (n == 0) {
            at_end_ = failed_ = true;
            break;
        }
        done += n;
    }
    position_ += done;
    return done;
}

int64_t FileStream::Write(const void* buffer, int64_t count) {
    if (buffer == nullptr || fd_ < 0 || count < 0) return -1;
    at_end_ = failed_ = false;
    const auto* in = static_cast<const uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        // A full disk or a file-size limit ends up here as ENOSPC or EFBIG.
        ssize_t n = ::pwrite(fd_, in + done, size_t(count - done), off_t(position_ + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return -1;
        done += n;
    }
    position_ += done;
    return count;
}

bool FileStream::Flush() {
    if (fd_ < 0) return false;
    if (::fsync(fd_) != 0) {
        failed_ = true;
        return false;
    }
    return !bad_;
}

void FileStream::StartWriteOut(int64_t position, int64_t count) {
    // Only starts the writing: an error the host meets on the way stays for
    // the fsync of the next Flush to report (no wait here takes it first).
    if (fd_ >= 0 && position >= 0 && count > 0)
        ::sync_file_range(fd_, off_t(position), off_t(count), SYNC_FILE_RANGE_WRITE);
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
