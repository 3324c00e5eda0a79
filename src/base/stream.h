#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

// Abstract byte stream. Disk images, folder disks and the ISO builder
// implement it as well as FileStream. Failure is reported through results
// only (false, -1); nothing here logs or throws.
class Stream {
public:
    virtual ~Stream() = default;

    // Closes first, then opens an existing file; writable adds write access
    // and never truncates. True when the stream is then good.
    virtual bool Open(const char* path, bool writable) = 0;
    // Closes first, then creates or truncates for reading and writing.
    virtual bool Create(const char* path) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Open and no error, end-of-file or failure state.
    virtual bool IsGood() const = 0;
    // Positioned reads and writes can be served now; test it before a
    // Seek followed by Read or Write.
    virtual bool IsValid() const = 0;
    virtual int64_t Size() = 0;
    virtual int64_t Tell() = 0;
    virtual bool Seek(int64_t position) = 0;
    // May return fewer bytes than asked; -1 on error.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Returns count, or -1 on error.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    virtual bool Flush() = 0;
    // Has the host start writing `count` bytes from `position` out to the
    // disk, without waiting for them; the next Flush still answers for them.
    // Nothing to do for a stream with no disk behind it.
    virtual void StartWriteOut(int64_t position, int64_t count) {
        (void)position;
        (void)count;
    }

    // Reads until exactly n bytes have arrived.
    bool ReadExact(void* buffer, int64_t n);
    // IsValid, a non-negative offset, Seek, then ReadExact.
    bool ReadAt(int64_t offset, void* buffer, int64_t n);
};

// Collects what is written in a string, at the positions written (a gap
// before a write is filled with zeros); nothing to open or read.
class StringSink : public Stream {
public:
    explicit StringSink(std::string& s) : s_(s) {}
    bool Open(const char*, bool) override { return false; }
    bool Create(const char*) override { return false; }
    void Close() override {}
    bool IsOpen() const override { return true; }
    bool IsGood() const override { return true; }
    bool IsValid() const override { return true; }
    int64_t Size() override { return int64_t(s_.size()); }
    int64_t Tell() override { return pos_; }
    bool Seek(int64_t position) override {
        pos_ = position;
        return position >= 0;
    }
    int64_t Read(void*, int64_t) override { return -1; }
    int64_t Write(const void* buffer, int64_t count) override {
        if (size_t(pos_) > s_.size()) s_.resize(size_t(pos_));
        s_.replace(size_t(pos_), std::min(s_.size() - size_t(pos_), size_t(count)), static_cast<const char*>(buffer),
                   size_t(count));
        pos_ += count;
        return count;
    }
    bool Flush() override { return true; }

private:
    std::string& s_;
    int64_t pos_ = 0;
};

// A host file opened in byte mode with one position shared by reads and
// writes. Created closed; deleting it closes the file. Only regular files
// open: a named pipe or a device given as an image path would block the
// emulator on its first read, so the file is opened without waiting and
// refused unless it is a plain file.
class FileStream : public Stream {
public:
    FileStream() = default;
    ~FileStream() override;

    bool Open(const char* path, bool writable) override;
    bool Create(const char* path) override;
    void Close() override;
    bool IsOpen() const override;
    bool IsGood() const override;
    bool IsValid() const override;
    int64_t Size() override;
    int64_t Tell() override;
    bool Seek(int64_t position) override;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    // Writes are not buffered here, so flushing means making them durable:
    // the data reaches the disk before true is returned.
    bool Flush() override;
    void StartWriteOut(int64_t position, int64_t count) override;

    // Takes over an open descriptor of a regular file (closed with the
    // stream); false, and the descriptor closed, for anything else.
    bool Adopt(int fd);
    // Device and inode of the open file.
    bool Identity(uint64_t& device, uint64_t& inode) const;

private:
    int fd_ = -1;
    int64_t position_ = 0;
    bool at_end_ = false;  // a read came back short
    bool failed_ = false;  // an operation failed since the last seek
    bool bad_ = false;     // the host reported an input/output error
};

// Every file the program opens by a name it was given goes through this:
// the open itself never waits (a named pipe would block until a peer
// appears, a device could hang or never end), and the descriptor is kept
// only for a regular file. `flags` are open(2)'s; the descriptor comes back
// blocking and close-on-exec, or -1.
int OpenRegularFile(const char* path, int flags);

// A new FileStream opened (or created), or null; the caller deletes it.
FileStream* OpenFileStream(const char* path, bool writable);
FileStream* CreateFileStream(const char* path);
