/*
 * Keeps the list as a text file that is read whole, changed in memory and written back whole on
 * each update. SetTemporaryListFile has to come first, since with an empty path the other
 * operations do nothing. A save then calls ListTemporary and later UnlistTemporary, and
 * RemoveLeftTemporaries clears up after processes that ended in between.
 */
#include "base/temp_list.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/host_files.h"

namespace {

// Held across the whole read, change and write. ReadEntries and WriteEntries rely on their caller
// holding it and must not lock it themselves, as it isn't recursive.
std::mutex list_mutex;
std::string list_path;

struct Entry {
    uint64_t pid = 0;
    std::string path;
};

// Lines "<pid> <absolute path>"; anything else is dropped.
std::vector<Entry> ReadEntries() {
    std::vector<Entry> entries;
    std::string text;
    if (list_path.empty() || !ReadTextFile(list_path, 1 << 20, text, true)) return entries;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const size_t space = line.find(' ');
        if (space == std::string::npos || space == 0 || space + 1 >= line.size() || line[space + 1] != '/') continue;
        char* stop = nullptr;
        const unsigned long long pid = std::strtoull(line.c_str(), &stop, 10);
        // The number must end exactly at the space, so "12x /a" is dropped, as is id 0, which
        // strtoull also returns for text without digits.
        if (stop != line.c_str() + space || pid == 0) continue;
        entries.push_back({pid, line.substr(space + 1)});
    }
    return entries;
}

bool WriteEntries(const std::vector<Entry>& entries) {
    // An empty list has no file; one that was already absent counts as success.
    if (entries.empty()) return DeleteFileUtf8(list_path) || !PathExists(list_path);
    std::string text;
    for (const Entry& e : entries) text += std::to_string(e.pid) + " " + e.path + "\n";
    return WriteFileAtomic(list_path, text.data(), text.size());
}

// A relative name is resolved against the current directory of the moment, so listing and
// unlisting find the same entry only while that directory stays the same. Empty when it can't be
// resolved.
std::string Absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return std::string();
    return JoinPath(cwd, path);
}

}  // namespace

void SetTemporaryListFile(const std::string& path) {
    std::lock_guard<std::mutex> lock(list_mutex);
    list_path = path;
}

const std::string& TemporaryListFile() { return list_path; }

bool ListTemporary(const std::string& temp) {
    const std::string path = Absolute(temp);
    // A line break in the name would split its entry into two lines when read back.
    if (path.empty() || path.find('\n') != std::string::npos || path.find('\r') != std::string::npos) return false;
    std::lock_guard<std::mutex> lock(list_mutex);
    if (list_path.empty()) return false;
    // Read again each time: another instance may share the settings folder.
    std::vector<Entry> entries = ReadEntries();
    entries.push_back({uint64_t(::getpid()), path});
    return WriteEntries(entries);
}

void UnlistTemporary(const std::string& temp) {
    const std::string path = Absolute(temp);
    std::lock_guard<std::mutex> lock(list_mutex);
    if (list_path.empty() || !PathExists(list_path)) return;
    std::vector<Entry> entries = ReadEntries();
    const uint64_t own = uint64_t(::getpid());
    std::vector<Entry> kept;
    for (const Entry& e : entries)
        if (e.pid != own || e.path != path) kept.push_back(e);
    // Leaves the file untouched when no entry matched.
    if (kept.size() != entries.size()) WriteEntries(kept);
}

int RemoveLeftTemporaries() {
    std::lock_guard<std::mutex> lock(list_mutex);
    if (list_path.empty() || !PathExists(list_path)) return 0;
    // An entry under our own id is taken for that of an ended process whose id was reused. This
    // must therefore run before this process lists a temporary, or its own would be deleted.
    const uint64_t own = uint64_t(::getpid());
    std::vector<Entry> kept;
    int deleted = 0;
    for (const Entry& e : ReadEntries()) {
        // A save of another instance still running keeps its temporary.
        if (e.pid != own && IsProcessAlive(e.pid)) {
            kept.push_back(e);
            continue;
        }
        // The list is only a hint: a link, a folder or a name that isn't
        // one of ours is never deleted, whatever the list says.
        struct stat st;
        // lstat looks at the link itself rather than its target. Entries refused here also leave
        // the list.
        if (!IsOwnTemporaryName(e.path) || ::lstat(e.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (DeleteFileUtf8(e.path)) ++deleted;
    }
    WriteEntries(kept);
    return deleted;
}
