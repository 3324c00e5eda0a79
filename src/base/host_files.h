#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/stream.h"
#include "base/string_util.h"

// Host file system helpers. Paths are UTF-8 with "/" as separator. Every
// function reports failure only through its result (false, -1, null or an
// empty string) and never logs; callers decide what to report.

// Path buffers hold this many bytes including the terminator: a path of
// kMaxPathBytes bytes or more is refused.
constexpr size_t kMaxPathBytes = 1024;

// Queries. A null or empty path answers false.
bool PathExists(const char* path);   // any entry, a dangling link included
bool IsDirectory(const char* path);  // a folder, or a link to one
bool IsLink(const char* path);       // a symbolic link itself (not followed)
// Size in bytes and modification time in seconds since 1970.
bool GetFileInfo(const char* path, uint64_t& size, int64_t& mtime);
// True while a process of that id exists and has not ended (one owned by
// another user counts as running). Id 0 is false.
bool IsProcessAlive(uint64_t pid);

// Whole-file reads. ReadFileBytes needs 1..max bytes. ReadTextFile takes at
// most max bytes (UINT64_MAX: no limit), an empty file only when allowed.
// On failure the output is empty.
bool ReadFileBytes(const char* path, uint64_t max, std::vector<uint8_t>& bytes);
bool ReadTextFile(const char* path, uint64_t max, std::string& text, bool allow_empty);

// Writes a temporary file of a new, unique name beside path, syncs it to
// the disk and moves it over path, so a crash or a failure leaves either the
// old or the new file, never a partial one. Whatever already lies beside
// the target (an old temporary, a link planted under a temporary's name) is
// never followed or replaced. A failed write removes the temporary. data
// may be null when size is 0.
// With `listed`, the temporary is recorded in the temporary list while it
// exists (base/temp_list.h), so a kill mid-write leaves nothing the next
// start doesn't remove: for large files such as save states.
bool WriteFileAtomic(const char* path, const void* data, size_t size, bool listed = false);
// Creates a new empty file of a unique name in the folder of `target`
// ("<target>.korvane-<12 hex digits>.tmp"), exclusively and without
// following links, and returns its descriptor (-1 on failure) with its path
// in `temp_path`. With `listed`, the name is recorded in the temporary list
// (base/temp_list.h) before the file exists, so a kill at any moment leaves
// nothing unlisted; the caller unlists it when its save ends.
int CreateUniqueTempFile(const char* target, std::string& temp_path, bool listed = false);
// The same as a stream positioned at 0; null on failure.
FileStream* CreateUniqueTempStream(const char* target, std::string& temp_path, bool listed = false);
// Whether the last part of `path` has the shape of the names above: some
// name, then ".korvane-", 12 lowercase hex digits and ".tmp".
bool IsOwnTemporaryName(const std::string& path);
// Moves source (a file or a folder) to target only while target does not
// exist: an existing entry (a file, a link, a folder) is never replaced,
// even when it appears at the last moment.
bool MoveFileNoReplace(const char* source, const char* target);
// Whether `path` still names the file of a stream opened earlier (same
// device and inode): false once it was removed, renamed or replaced.
bool PathNamesFile(const char* path, uint64_t device, uint64_t inode);
// Whether two names reach the same file: the same text, or the same device
// and inode (a symbolic link or a ".." spelling of it included). Names that
// do not exist yet are the same only as the same entry of the same folder.
bool SameHostFile(const std::string& a, const std::string& b);
// The absolute path of what `path` names with every symbolic link, "." and
// ".." resolved, so every spelling of one folder or file gives one text.
// A name that does not exist yet keeps its own last part under its
// resolved folder; a path whose folder can't be resolved either comes back
// without trailing separators but otherwise unchanged.
std::string CanonicalHostPath(const std::string& path);
// "device:inode" of what `path` names (links followed), the identity that
// a bind mount or a hard link shares too; empty when it can't be read.
std::string HostFileIdentity(const std::string& path);
// Moves source over target, putting the target back when that fails.
// A target that is a folder is refused.
bool ReplaceFile(const char* source, const char* target);
// Rename replacing an existing file target (a folder target is refused).
bool MoveFileReplace(const char* source, const char* target);
bool DeleteFileUtf8(const char* path);
// Removes one empty folder, or a link to a folder (the link only).
bool RemoveDirectoryUtf8(const char* path);
// True when created or already a folder.
bool MakeDirectory(const char* path);
// Creates the folder and any missing parents.
bool MakeDirectories(const char* path);
// Sets access and modification time (seconds since 1970).
bool SetFileTimeUtf8(const char* path, int64_t mtime);
// Appends entry names (not "." or "..") in file-system order: folders and
// links to folders to `folders`, everything else to `files`.
bool ListDirectory(const char* path, std::vector<std::string>& folders, std::vector<std::string>& files);
// Finds the letter case the file system uses for each part of `relative`
// (split on "/") under `base`; `result` gets base + "/" + each name as
// listed. The relative path comes from outside input (game descriptors,
// archives), so an absolute path, or a ".." that would climb above base,
// is refused with false.
bool ResolvePathNoCase(const std::string& base, const std::string& relative, std::string& result);
// Deletes a folder tree; links inside are removed, never followed.
// Failures are ignored along the way.
void DeleteFolderRecursive(const char* path);
// Deletes a file, a link or a folder tree. True when nothing is left (a
// path that does not exist is true).
bool delete_path_recursive(const char* path);

// A lock file holds its owner's decimal process id and a newline. Taking it
// succeeds over a missing lock, our own, or one whose owner has ended.
bool TakeLockFile(const char* path);
// The lock names another process that is still running.
bool IsLockFileHeld(const char* path);
// Deletes the lock when it is this process's own; another owner's is left.
void ReleaseLockFile(const char* path);
// The process id a lock file names (0 when it names none).
uint64_t LockFileOwner(const char* path);

// fopen on a UTF-8 path; null on failure. Only regular files open (a
// named pipe or a device would block or never end); "w" truncates only
// once that is known.
FILE* open_file_utf8(const char* path, const char* mode);

// Convenience overloads for std::string paths.
inline bool PathExists(const std::string& p) { return PathExists(p.c_str()); }
inline bool IsDirectory(const std::string& p) { return IsDirectory(p.c_str()); }
inline bool IsLink(const std::string& p) { return IsLink(p.c_str()); }
inline bool GetFileInfo(const std::string& p, uint64_t& size, int64_t& mtime) {
    return GetFileInfo(p.c_str(), size, mtime);
}
inline bool ReadFileBytes(const std::string& p, uint64_t max, std::vector<uint8_t>& bytes) {
    return ReadFileBytes(p.c_str(), max, bytes);
}
inline bool ReadTextFile(const std::string& p, uint64_t max, std::string& text, bool allow_empty) {
    return ReadTextFile(p.c_str(), max, text, allow_empty);
}
inline bool WriteFileAtomic(const std::string& p, const void* data, size_t size, bool listed = false) {
    return WriteFileAtomic(p.c_str(), data, size, listed);
}
inline bool ReplaceFile(const std::string& s, const std::string& t) { return ReplaceFile(s.c_str(), t.c_str()); }
inline bool MoveFileReplace(const std::string& s, const std::string& t) {
    return MoveFileReplace(s.c_str(), t.c_str());
}
inline bool DeleteFileUtf8(const std::string& p) { return DeleteFileUtf8(p.c_str()); }
inline bool RemoveDirectoryUtf8(const std::string& p) { return RemoveDirectoryUtf8(p.c_str()); }
inline bool MakeDirectory(const std::string& p) { return MakeDirectory(p.c_str()); }
inline bool MakeDirectories(const std::string& p) { return MakeDirectories(p.c_str()); }
inline bool SetFileTimeUtf8(const std::string& p, int64_t mtime) { return SetFileTimeUtf8(p.c_str(), mtime); }
inline bool ListDirectory(const std::string& p, std::vector<std::string>& folders, std::vector<std::string>& files) {
    return ListDirectory(p.c_str(), folders, files);
}
inline void DeleteFolderRecursive(const std::string& p) { DeleteFolderRecursive(p.c_str()); }
inline bool delete_path_recursive(const std::string& p) { return delete_path_recursive(p.c_str()); }
inline bool TakeLockFile(const std::string& p) { return TakeLockFile(p.c_str()); }
inline bool IsLockFileHeld(const std::string& p) { return IsLockFileHeld(p.c_str()); }
inline void ReleaseLockFile(const std::string& p) { ReleaseLockFile(p.c_str()); }
inline bool MoveFileNoReplace(const std::string& s, const std::string& t) {
    return MoveFileNoReplace(s.c_str(), t.c_str());
}
inline FILE* open_file_utf8(const std::string& p, const char* mode) { return open_file_utf8(p.c_str(), mode); }
inline FileStream* OpenFileStream(const std::string& p, bool writable) { return OpenFileStream(p.c_str(), writable); }
inline FileStream* CreateFileStream(const std::string& p) { return CreateFileStream(p.c_str()); }
