/*
 * Wraps Linux file calls into helpers for queries, whole-file reads, crash-proof writes, moves,
 * folder walks and process lock files. A safe write runs in a fixed order: CreateUniqueTempFile
 * makes a sibling, WriteAll fills it, it is synced and closed, ReplaceFile puts it over the
 * target, and SyncFolder records the rename. Lock calls read the file as text, take the owner with
 * ParseOwnerPid and ask IsProcessAlive whether that owner still counts. The functions share no
 * variables; what links one call to the next is the disk itself and the temporary list.
 */
#include "base/host_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/temp_list.h"

namespace {

// The limit leaves room for the terminator: 1023 bytes pass, 1024 do not.
bool UsablePath(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
    return std::strlen(path) < kMaxPathBytes;
}

// An embedded zero byte is refused because c_str() would end there, and the system call would then
// act on a shorter, different path.
bool UsablePath(const std::string& path) {
    return !path.empty() && path.size() < kMaxPathBytes && path.find('\0') == std::string::npos;
}

// Reads a lock file's owner: leading decimal digits, 0 when there are none
// or the value does not fit a process id.
uint64_t ParseOwnerPid(const std::string& text) {
    // Leading blanks are skipped, and text after the digits is ignored: " 123\n" and "123abc" both
    // give 123.
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    uint64_t value = 0;
    bool any = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + uint64_t(text[i] - '0');
        any = true;
        // Checked after each digit, so value is at most INT_MAX before the next multiplication and
        // the 64-bit sum cannot wrap, however long the digit run is.
        if (value > uint64_t(INT_MAX)) return 0;
    }
    return any ? value : 0;
}

// write() may take only part of the data, so the loop advances by what was accepted until nothing
// is left. A signal before any byte was written (EINTR) just repeats the call.
bool WriteAll(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write that takes nothing counts as failure; otherwise the loop could spin forever.
        if (n == 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Makes a rename inside `folder` durable. Some file systems refuse fsync on
// a folder; the rename has happened by then, so that is not a failure.
void SyncFolder(const std::string& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Syncing is best effort: callers have already done their rename, so an unopenable folder
    // changes nothing in their result.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Names in a folder except "." and "..", in file-system order.
bool ReadFolderNames(const char* path, std::vector<std::string>& names) {
    DIR* dir = ::opendir(path);
    if (dir == nullptr) return false;
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    return true;
}

// Folds only ASCII letters. Bytes of multi-byte UTF-8 characters must match exactly, so "A.TXT"
// equals "a.txt" but accented letters in different case stay different.
bool NameEqualsNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = char(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = char(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

// lstat looks at the entry itself, so a link whose target is gone still exists here, while
// IsDirectory below follows links.
bool PathExists(const char* path) {
    if (!UsablePath(path)) return false;
    struct stat st;
    return ::lstat(path, &st) == 0;
}

bool IsDirectory(const char* path) {
    if (!UsablePath(path)) return false;
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsLink(const char* path) {
    if (!UsablePath(path)) return false;
    struct stat st;
    return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

bool GetFileInfo(const char* path, uint64_t& size, int64_t& mtime) {
    if (!UsablePath(path)) return false;
    struct stat st;
    if (::stat(path, &st) != 0) return false;
    size = uint64_t(st.st_size);
    mtime = int64_t(st.st_mtime);
    return true;
}

// Signal 0 delivers nothing; kill() then only checks whether the process exists and may be
// signalled.
bool IsProcessAlive(uint64_t pid) {
    // Larger values would turn into negative ids, which kill() takes as
    // process groups (-1: every process).
    if (pid == 0 || pid > uint64_t(INT_MAX)) return false;
    if (::kill(pid_t(pid), 0) != 0) {
        // EPERM: the process exists but belongs to someone else.
        return errno == EPERM;
    }
    // A zombie has ended; it only waits for its parent to collect it.
    char stat_path[64];
    std::snprintf(stat_path, sizeof(stat_path), "/proc/%llu/stat", (unsigned long long)pid);
    FILE* f = std::fopen(stat_path, "r");
    // kill() has already found the process, so without a readable /proc entry it is taken as
    // running.
    if (f == nullptr) return true;
    char line[512];
    size_t n = std::fread(line, 1, sizeof(line) - 1, f);
    std::fclose(f);
    line[n] = '\0';
    // The state follows the command name, which is in parentheses and may
    // itself hold spaces and parentheses.
    const char* close = std::strrchr(line, ')');
    // Searching for the last parenthesis copes with names holding one: in "123 (a) b) Z 1" the
    // match is the one before " Z", and Z means ended. X marks a dead process likewise.
    if (close != nullptr && close[1] == ' ' && (close[2] == 'Z' || close[2] == 'X')) return false;
    return true;
}

bool ReadFileBytes(const char* path, uint64_t max, std::vector<uint8_t>& bytes) {
    bytes.clear();
    FileStream stream;
    if (!stream.Open(path, false)) return false;
    int64_t size = stream.Size();
    // The size is tested before the buffer is allocated, so a file over the limit never costs
    // memory.
    if (size < 1 || uint64_t(size) > max) return false;
    bytes.resize(size_t(size));
    if (!stream.ReadExact(bytes.data(), size)) {
        bytes.clear();
        return false;
    }
    return true;
}

bool ReadTextFile(const char* path, uint64_t max, std::string& text, bool allow_empty) {
    text.clear();
    FileStream stream;
    if (!stream.Open(path, false)) return false;
    int64_t size = stream.Size();
    if (size < 0 || uint64_t(size) > max) return false;
    // Returns before any read: an empty file is success with empty text when allowed, and failure
    // otherwise.
    if (size == 0) return allow_empty;
    text.resize(size_t(size));
    if (!stream.ReadExact(text.data(), size)) {
        text.clear();
        return false;
    }
    return true;
}

namespace {

// These three constants describe one name shape, shared by the writer CreateUniqueTempFile and the
// recognizer IsOwnTemporaryName. Changing the shape in one place only would leave temporaries
// unrecognized.
constexpr char kTempMark[] = ".korvane-";
constexpr size_t kTempMarkSize = sizeof kTempMark - 1;
constexpr size_t kTempDigits = 12;

}  // namespace

bool IsOwnTemporaryName(const std::string& path) {
    const std::string name = FileNameOf(path);
    // Mark, digits and ".tmp" take 9 + 12 + 4 = 25 bytes. A name of exactly 25 bytes is refused
    // below, since something must stand before the mark.
    const size_t tail = kTempMarkSize + kTempDigits + 4;
    if (name.size() <= tail) return false;
    const size_t at = name.size() - tail;
    if (name.compare(at, kTempMarkSize, kTempMark) != 0) return false;
    if (name.compare(name.size() - 4, 4, ".tmp") != 0) return false;
    for (size_t i = at + kTempMarkSize; i < name.size() - 4; ++i) {
        const char c = name[i];
        // Uppercase hex is refused because the names are printed with %llx, which gives lowercase.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Tries up to 64 random names and moves on to another only when the name is taken. temp_path is
// filled only on success, so it is empty whenever -1 comes back.
int CreateUniqueTempFile(const char* target, std::string& temp_path, bool listed) {
    temp_path.clear();
    if (!UsablePath(target)) return -1;
    for (int attempt = 0; attempt < 64; ++attempt) {
        uint64_t random = 0;
        if (::getrandom(&random, sizeof random, 0) != ssize_t(sizeof random)) {
            // Fallback when the system gives no random bytes. The attempt number is mixed in so
            // that retries within the same second still produce different names.
            random = uint64_t(::getpid()) * 0x9E3779B97F4A7C15ull ^ uint64_t(::time(nullptr)) ^ uint64_t(attempt);
        }
        char suffix[40];
        // The mask keeps 48 bits, which is exactly 12 hex digits; %012 pads smaller values with
        // zeros so the length is fixed.
        std::snprintf(suffix, sizeof suffix, "%s%012llx.tmp", kTempMark,
                      (unsigned long long)(random & 0xFFFFFFFFFFFFull));
        std::string candidate = std::string(target) + suffix;
        // The suffix adds 25 bytes, so a target longer than 998 bytes fails here although it is
        // itself a usable path.
        if (!UsablePath(candidate)) return -1;
        // Listed first: a kill right after the open must not leave a file
        // the next start doesn't know of. Without a usable list the save
        // still goes on; it just can't be cleaned after a kill.
        const bool was_listed = listed && ListTemporary(candidate);
        // O_EXCL and O_NOFOLLOW: an entry of that name, a link included,
        // is never opened, so nothing outside this call is written.
        int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            temp_path = candidate;
            return fd;
        }
        const int error = errno;
        if (was_listed) UnlistTemporary(candidate);
        // The caller may tell the user why: the open's own error, not the list's.
        errno = error;
        // Only a taken name is worth another try; a missing folder or a lack of permission would
        // fail the same way each time.
        if (error != EEXIST) return -1;
    }
    return -1;
}

// The caller owns the returned stream and, when listed, must also unlist temp_path once its save
// is over.
FileStream* CreateUniqueTempStream(const char* target, std::string& temp_path, bool listed) {
    int fd = CreateUniqueTempFile(target, temp_path, listed);
    if (fd < 0) return nullptr;
    auto* stream = new FileStream();
    if (!stream->Adopt(fd)) {
        delete stream;
        ::unlink(temp_path.c_str());
        // Unlisted only after the unlink, so a kill between the two leaves a listed name rather
        // than an unknown file.
        if (listed) UnlistTemporary(temp_path);
        temp_path.clear();
        return nullptr;
    }
    return stream;
}

bool WriteFileAtomic(const char* path, const void* data, size_t size, bool listed) {
    if (!UsablePath(path)) return false;
    if (size > 0 && data == nullptr) return false;

    std::string temp;
    int fd = CreateUniqueTempFile(path, temp, listed);
    // Declared before the guard so that it outlives it: locals are destroyed in reverse order. The
    // guard runs at every return below, after the temporary was renamed or removed. The name is
    // empty when nothing was listed.
    const std::string listed_temp = listed ? temp : std::string();
    UnlistTemporaryOnExit unlist(listed_temp);
    if (fd < 0) return false;
    bool ok = size == 0 || WriteAll(fd, data, size);
    // The data must be on the disk before the rename makes it the file:
    // otherwise a crash can leave an empty file where the good one was.
    if (ok && ::fsync(fd) != 0) ok = false;
    // Closed even after a failed write so the descriptor doesn't leak, and its result counts
    // because some file systems report write errors only at close.
    if (::close(fd) != 0) ok = false;
    if (ok) ok = ReplaceFile(temp.c_str(), path);
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    // The file's own data was synced earlier; this covers the folder entry that the rename
    // changed.
    SyncFolder(ParentPath(path));
    return true;
}

// Tries three ways in turn, each weaker than the last: the no-replace rename, a hard link plus
// removal of the old name, then a checked rename.
bool MoveFileNoReplace(const char* source, const char* target) {
    if (!UsablePath(source) || !UsablePath(target)) return false;
    if (::renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0) {
        SyncFolder(ParentPath(target));
        return true;
    }
    // Only these two errors mean the rename flag isn't supported. Others, such as EEXIST for a
    // taken target, are final answers and must not reach the fallbacks.
    if (errno != EINVAL && errno != ENOSYS) return false;
    // A file system without the no-replace rename: a hard link fails just
    // the same when the target exists.
    if (::link(source, target) == 0) {
        ::unlink(source);
    } else {
        // Without hard links either (FAT-like file systems), the best left
        // is a rename after a check; the window between the two is short.
        struct stat st;
        // EEXIST from link() ends here. Folders continue, since hard-linking one gives EPERM, and
        // are moved by the plain rename below.
        if (errno != EPERM && errno != EOPNOTSUPP) return false;
        // Only a definite ENOENT lets the rename go on; if lstat fails for another reason, the
        // target might exist and be overwritten.
        if (::lstat(target, &st) == 0 || errno != ENOENT) return false;
        if (::rename(source, target) != 0) return false;
    }
    SyncFolder(ParentPath(target));
    return true;
}

bool PathNamesFile(const char* path, uint64_t device, uint64_t inode) {
    if (!UsablePath(path)) return false;
    struct stat st;
    // Both numbers are needed, as inode numbers are unique only within one device.
    return ::stat(path, &st) == 0 && uint64_t(st.st_dev) == device && uint64_t(st.st_ino) == inode;
}

bool SameHostFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return false;
    if (a == b) return true;
    struct stat sa, sb;
    const bool a_exists = ::stat(a.c_str(), &sa) == 0, b_exists = ::stat(b.c_str(), &sb) == 0;
    // When just one of the two exists they cannot be the same file, so the name comparison below
    // is only for two missing ones.
    if (a_exists || b_exists) return a_exists && b_exists && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // Neither exists: the same name in the same folder.
    const size_t sa_slash = a.find_last_of('/'), sb_slash = b.find_last_of('/');
    const std::string a_name = sa_slash == std::string::npos ? a : a.substr(sa_slash + 1);
    const std::string b_name = sb_slash == std::string::npos ? b : b.substr(sb_slash + 1);
    if (a_name != b_name || a_name.empty()) return false;
    // Finds the folder part: "." for a bare name, "/" for an entry of the root. Thus "x" and
    // "./x", both missing, compare equal because "." is one folder for both.
    const std::string a_dir = sa_slash == std::string::npos ? "." : (sa_slash == 0 ? "/" : a.substr(0, sa_slash));
    const std::string b_dir = sb_slash == std::string::npos ? "." : (sb_slash == 0 ? "/" : b.substr(0, sb_slash));
    return ::stat(a_dir.c_str(), &sa) == 0 && ::stat(b_dir.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

std::string CanonicalHostPath(const std::string& path) {
    const std::string stripped = StripTrailingSeparators(path);
    if (!UsablePath(stripped)) return stripped;
    char buffer[PATH_MAX];
    // realpath works only when the whole path exists. Otherwise the folder alone is resolved: with
    // "link" leading to /data/saves, a missing "link/new.bin" becomes "/data/saves/new.bin".
    if (::realpath(stripped.c_str(), buffer) != nullptr) return buffer;
    const size_t slash = stripped.find_last_of('/');
    const std::string name = slash == std::string::npos ? stripped : stripped.substr(slash + 1);
    // These are not real entry names, so appending one to a resolved folder would give a path that
    // isn't canonical.
    if (name.empty() || name == "." || name == "..") return stripped;
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : stripped.substr(0, slash));
    if (::realpath(folder.c_str(), buffer) == nullptr) return stripped;
    return JoinPath(buffer, name);
}

std::string HostFileIdentity(const std::string& path) {
    struct stat st;
    if (!UsablePath(path) || ::stat(path.c_str(), &st) != 0) return std::string();
    // Two 64-bit numbers of at most 20 digits, the colon and the terminator need 42 bytes.
    char text[48];
    std::snprintf(text, sizeof text, "%llu:%llu", (unsigned long long)st.st_dev, (unsigned long long)st.st_ino);
    return text;
}

bool ReplaceFile(const char* source, const char* target) {
    if (!UsablePath(source) || !UsablePath(target)) return false;
    // Follows links, so a link to a folder is refused here too, whereas MoveFileReplace alone
    // would replace that link.
    if (IsDirectory(target)) return false;
    if (MoveFileReplace(source, target)) return true;

    std::string old = std::string(target) + ".old";
    if (!UsablePath(old)) return false;
    ::unlink(old.c_str());
    // Failure here is not final: the target may simply not exist, and the second rename is still
    // tried. The flag records whether there is something to put back.
    bool moved_away = ::rename(target, old.c_str()) == 0;
    if (::rename(source, target) == 0) {
        ::unlink(old.c_str());
        return true;
    }
    if (moved_away) ::rename(old.c_str(), target);
    return false;
}

bool MoveFileReplace(const char* source, const char* target) {
    if (!UsablePath(source) || !UsablePath(target)) return false;
    // rename() would replace an empty folder; a move with replace never does.
    struct stat st;
    if (::lstat(target, &st) == 0 && S_ISDIR(st.st_mode)) return false;
    return ::rename(source, target) == 0;
}

bool DeleteFileUtf8(const char* path) {
    if (!UsablePath(path)) return false;
    // unlink removes a link itself, not its target, and refuses folders.
    return ::unlink(path) == 0;
}

bool RemoveDirectoryUtf8(const char* path) {
    if (!UsablePath(path)) return false;
    struct stat st;
    if (::lstat(path, &st) != 0) return false;
    if (S_ISLNK(st.st_mode)) {
        // A link to a folder is removed as an entry; its target stays.
        struct stat target;
        // A dangling link or a link to a file is refused; those belong to DeleteFileUtf8.
        if (::stat(path, &target) != 0 || !S_ISDIR(target.st_mode)) return false;
        return ::unlink(path) == 0;
    }
    return ::rmdir(path) == 0;
}

bool MakeDirectory(const char* path) {
    if (!UsablePath(path)) return false;
    if (::mkdir(path, 0777) == 0) return true;
    // EEXIST is also reported when a file has the name, hence the folder check. It makes a folder
    // created meanwhile by another process count as success.
    return errno == EEXIST && IsDirectory(path);
}

// Recurses upward until it meets an existing folder, then creates on the way back: with only /a
// present, "/a/b/c" makes /a/b first and then /a/b/c.
bool MakeDirectories(const char* path) {
    if (!UsablePath(path)) return false;
    if (IsDirectory(path)) return true;
    std::string self(path);
    std::string parent = ParentPath(StripTrailingSeparators(self));
    // Ends the recursion where no higher parent is left to create, as for a relative name of one
    // part.
    if (parent == self || parent == "." || parent.empty()) return MakeDirectory(path);
    if (!MakeDirectories(parent.c_str())) return false;
    return MakeDirectory(path);
}

bool SetFileTimeUtf8(const char* path, int64_t mtime) {
    if (!UsablePath(path)) return false;
    struct timespec times[2];
    times[0].tv_sec = time_t(mtime);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, path, times, 0) == 0;
}

bool ListDirectory(const char* path, std::vector<std::string>& folders, std::vector<std::string>& files) {
    if (!UsablePath(path)) return false;
    DIR* dir = ::opendir(path);
    if (dir == nullptr) return false;
    int dir_fd = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        // The type from readdir saves a stat for ordinary entries. Links and file systems that
        // don't report types need the lookup below.
        bool is_folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
            // A link to a folder lists as a folder, as the entry it stands for.
            struct stat st;
            // Looked up relative to the open folder, so no path has to be joined. A dangling link
            // fails the lookup and lands in files.
            is_folder = ::fstatat(dir_fd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        (is_folder ? folders : files).emplace_back(name);
    }
    ::closedir(dir);
    return true;
}

// Walks the parts one by one, listing the folder reached so far. On failure result may hold the
// portion already built, so callers should use it only after true.
bool ResolvePathNoCase(const std::string& base, const std::string& relative, std::string& result) {
    result = base;
    // Outside input must stay under base.
    if (!relative.empty() && relative[0] == '/') return false;
    std::vector<std::string> parts;
    SplitString(relative, '/', parts, true);
    int depth = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // depth counts the named parts entered so far. In "a/../../b" the first ".." brings it
            // from 1 to 0 and the second is refused.
            if (depth == 0) return false;
            --depth;
            result += "/..";
            if (result.size() >= kMaxPathBytes) return false;
            continue;
        }
        if (result.empty()) return false;
        std::vector<std::string> folders, files;
        if (!ListDirectory(result.c_str(), folders, files)) return false;
        const std::string* match = nullptr;
        // Files are considered for the last part only, and before folders; earlier parts must be
        // folders to continue. When several names differ only in case, the first one listed wins.
        if (i + 1 == parts.size()) {
            for (const std::string& name : files) {
                if (NameEqualsNoCase(name, part)) {
                    match = &name;
                    break;
                }
            }
        }
        if (match == nullptr) {
            for (const std::string& name : folders) {
                if (NameEqualsNoCase(name, part)) {
                    match = &name;
                    break;
                }
            }
        }
        if (match == nullptr) return false;
        result += "/";
        result += *match;
        if (result.size() >= kMaxPathBytes) return false;
        ++depth;
    }
    return true;
}

void DeleteFolderRecursive(const char* path) {
    if (!UsablePath(path)) return;
    // A link is removed itself; what it points to is never touched.
    if (IsLink(path)) {
        ::unlink(path);
        return;
    }
    std::vector<std::string> folders, files;
    if (!ListDirectory(path, folders, files)) return;
    std::string base(path);
    for (const std::string& name : files) DeleteFileUtf8(JoinPath(base, name).c_str());
    for (const std::string& name : folders) {
        std::string child = JoinPath(base, name);
        // ListDirectory puts links to folders among the folders, so they are picked out here
        // before recursing.
        if (IsLink(child.c_str())) {
            ::unlink(child.c_str());
        } else {
            DeleteFolderRecursive(child.c_str());
        }
    }
    // Succeeds only on an empty folder, so anything that could not be deleted above also keeps its
    // parents in place.
    RemoveDirectoryUtf8(path);
}

bool delete_path_recursive(const char* path) {
    if (!UsablePath(path)) return false;
    struct stat st;
    // A missing entry, or a parent that isn't a folder, means there is nothing to delete, which is
    // the result asked for.
    if (::lstat(path, &st) != 0) return errno == ENOENT || errno == ENOTDIR;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path) == 0;  // files and links
    std::vector<std::string> names;
    // A folder that can't be listed may still be empty, and rmdir will remove it only in that
    // case.
    if (!ReadFolderNames(path, names)) return ::rmdir(path) == 0;
    std::string base(path);
    bool all_removed = true;
    for (const std::string& name : names) {
        // Carries on after a failure so that as much as possible is removed, then reports false
        // without trying the folder itself.
        if (!delete_path_recursive(JoinPath(base, name).c_str())) all_removed = false;
    }
    if (!all_removed) return false;
    return ::rmdir(path) == 0;
}

bool TakeLockFile(const char* path) {
    if (!UsablePath(path)) return false;
    std::string text;
    // Empty text is allowed, so a lock without content counts as read; it gives owner 0, which is
    // never alive, and is treated as stale.
    bool was_read = ReadTextFile(path, UINT64_MAX, text, true);
    uint64_t own = uint64_t(::getpid());
    if (was_read) {
        uint64_t owner = ParseOwnerPid(text);
        // A lock bearing our own id is taken again rather than refused.
        if (owner != own && IsProcessAlive(owner)) return false;
    }
    if (!MakeDirectories(ParentPath(path).c_str())) return false;
    if (was_read) ::unlink(path);  // stale, or our own

    // O_EXCL: when another process takes the lock between our delete and
    // this create, exactly one of us wins.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    char line[32];
    int len = std::snprintf(line, sizeof(line), "%lu\n", (unsigned long)own);
    bool ok = len > 0 && WriteAll(fd, line, size_t(len));
    if (::close(fd) != 0) ok = false;
    // A partly written lock could name no process or a wrong one, so it is withdrawn.
    if (!ok) ::unlink(path);
    return ok;
}

bool IsLockFileHeld(const char* path) {
    std::string text;
    if (!ReadTextFile(path, UINT64_MAX, text, true)) return false;
    uint64_t owner = ParseOwnerPid(text);
    // Our own lock answers false: the question is whether someone else blocks us.
    return owner != uint64_t(::getpid()) && IsProcessAlive(owner);
}

uint64_t LockFileOwner(const char* path) {
    std::string text;
    // A proper lock is one short line, so more than 64 bytes is not taken as a lock and yields 0.
    if (!ReadTextFile(path, 64, text, true)) return 0;
    return ParseOwnerPid(text);
}

void ReleaseLockFile(const char* path) {
    if (!UsablePath(path)) return;
    // A missing or unreadable lock gives 0, which never equals our process id, so nothing is
    // deleted then.
    if (LockFileOwner(path) == uint64_t(::getpid())) ::unlink(path);
}

FILE* open_file_utf8(const char* path, const char* mode) {
    if (!UsablePath(path) || mode == nullptr || mode[0] == '\0') return nullptr;
    bool plus = std::strchr(mode, '+') != nullptr;
    int flags = 0;
    bool truncate = false;
    switch (mode[0]) {
        case 'r': flags = plus ? O_RDWR : O_RDONLY; break;
        case 'w':
            flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT;
            // Truncation is postponed rather than passed as O_TRUNC, so that the file is emptied
            // only after OpenRegularFile has accepted it.
            truncate = true;
            break;
        case 'a': flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND; break;
        default: return nullptr;
    }
    // "x" takes the name by creating the file: nothing already there, a
    // link included, is opened.
    if (std::strchr(mode, 'x') != nullptr) flags |= O_CREAT | O_EXCL | O_NOFOLLOW;
    int fd = OpenRegularFile(path, flags);
    if (fd < 0) return nullptr;
    if (truncate && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    // fdopen takes the access letters only.
    std::string letters(1, mode[0]);
    if (plus) letters += '+';
    FILE* f = ::fdopen(fd, letters.c_str());
    // On success the FILE owns the descriptor and fclose ends both; when fdopen fails it is still
    // ours to close.
    if (f == nullptr) ::close(fd);
    return f;
}
