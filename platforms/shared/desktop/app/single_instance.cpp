// The single-instance lock and mailbox.
#include "app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "front/config.h"
#include "base/host_files.h"
#include "base/log.h"

// Lets one running process hold an exclusive file lock while later starts hand it their media and
// symbol paths through a mailbox file. Init picks a private folder and sets both paths, and must
// run before acquire, which either takes the lock or writes the mailbox and returns false. The
// lock holder then calls poll repeatedly; a mailbox it finds is read, deleted and turned into the
// media and symbol strings plus a pending flag. Destroy releases the lock and allows init to run
// again.
bool single_instance_initialized = false;
bool single_instance_disabled = false;
bool single_instance_primary = false;
bool single_instance_message_pending = false;
SingleInstanceModule& single_instance_module() {
    static SingleInstanceModule state;
    return state;
}
std::string single_instance_lock_path;
std::string single_instance_mailbox_path;
std::string single_instance_media;
std::string single_instance_symbols;

namespace {

constexpr const char* kSource = "platforms/shared/desktop/app/single_instance";
constexpr size_t kLineBytes = 4096;
// Open exactly while this process holds the lock; -1 otherwise, which also keeps poll away from
// the mailbox.
int lock_fd = -1;

// The folder must be a real folder (not a link) of this user that nobody
// else can enter, so no one can plant or read the mailbox.
bool FolderIsPrivate(const std::string& path) {
    // lstat examines a link itself, so a link to a good folder still fails S_ISDIR. Any group or
    // other bit refuses the folder: mode 0755 & 077 leaves 055, while 0700 leaves 0.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

bool MakePrivateFolder(const std::string& path) {
    // A folder left by an earlier run gives EEXIST, which is accepted here because the ownership
    // and mode check follows in either case.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return FolderIsPrivate(path);
}

// Cuts one line from `at` and moves `at` past its newline. "a.img\n\n" gives "a.img" with `at` 6,
// then an empty line with `at` 7. At the end of the text it returns an empty string, and longer
// lines are cut to 4095 bytes.
std::string Line(const std::string& text, size_t& at) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (line.size() > kLineBytes - 1) line.resize(kLineBytes - 1);
    return line;
}

void ReadMailbox() {
    // O_NOFOLLOW makes a link fail with ELOOP, and O_NONBLOCK keeps the open from hanging on a
    // FIFO. The type and owner are then checked on the open descriptor, so the file checked is the
    // one read.
    int fd = open(single_instance_mailbox_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP) {
            Log::Print("ERROR [%s:%d] The instance mailbox is a link; deleted unread", kSource, __LINE__);
            unlink(single_instance_mailbox_path.c_str());
        }
        return;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        Log::Print("ERROR [%s:%d] The instance mailbox is not this user's file; deleted unread", kSource, __LINE__);
        unlink(single_instance_mailbox_path.c_str());
        return;
    }
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (text.size() < 2 * kLineBytes + 2 && (n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
    close(fd);
    // Deleted before parsing, so the next poll does not deliver the same message again.
    unlink(single_instance_mailbox_path.c_str());
    size_t at = 0;
    single_instance_media = Line(text, at);
    single_instance_symbols = Line(text, at);
    if (single_instance_media.empty() && single_instance_symbols.empty()) return;
    single_instance_message_pending = true;
    Log::Print("Received message from secondary instance: ROM=%s, Symbols=%s", single_instance_media.c_str(),
               single_instance_symbols.empty() ? "(none)" : single_instance_symbols.c_str());
}

}  // namespace

void single_instance_init() {
    if (single_instance_initialized) return;
    single_instance_initialized = true;
    single_instance_primary = single_instance_disabled = single_instance_message_pending = false;
    single_instance_media.clear();
    single_instance_symbols.clear();
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string folder;
    // An unset, relative or non-private runtime folder falls through to the configuration folder,
    // if one is set.
    if (runtime && runtime[0] == '/' && FolderIsPrivate(runtime))
        folder = std::string(runtime) + "/korvane";
    else if (config_root_path[0])
        folder = std::string(config_root_path) + "instance";
    if (folder.empty() || !MakePrivateFolder(folder)) {
        Log::Print("Single instance mode disabled: no private folder for the instance files (%s)",
                   folder.empty() ? "none" : folder.c_str());
        single_instance_disabled = true;
        // With the feature disabled every start counts as primary, and acquire returns true
        // without touching a file.
        single_instance_primary = true;
        return;
    }
    single_instance_module().folder = folder;
    single_instance_lock_path = folder + "/Korvane_.lock";
    single_instance_mailbox_path = folder + "/Korvane_.mailbox";
}

// True means go on starting, even when locking failed for some other reason. False means another
// process holds the lock, whether or not the message could be written.
bool single_instance_acquire(const char* media_path, const char* symbol_path) {
    if (!single_instance_initialized || single_instance_disabled) return true;
    lock_fd = open(single_instance_lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock_fd < 0) {
        Log::Print("ERROR [%s:%d] Failed to create lock file: %s", kSource, __LINE__, std::strerror(errno));
        single_instance_primary = true;
        return true;
    }
    // The lock goes with the process, also when it is killed.
    if (flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
        single_instance_primary = true;
        Log::Print("Single instance lock acquired");
        return true;
    }
    // Saved first because close may overwrite errno.
    int error = errno;
    close(lock_fd);
    lock_fd = -1;
    if (error != EWOULDBLOCK) {
        Log::Print("ERROR [%s:%d] Failed to lock %s: %s", kSource, __LINE__, single_instance_lock_path.c_str(),
                   std::strerror(error));
        single_instance_primary = true;
        return true;
    }
    single_instance_primary = false;
    bool has_media = media_path && media_path[0];
    bool has_symbols = symbol_path && symbol_path[0];
    if (!has_media && !has_symbols) return false;
    std::string text = std::string(has_media ? media_path : "") + "\n" + (has_symbols ? symbol_path : "") + "\n";
    // Only this user may read what the mailbox says (the start-up is still
    // single-threaded here, so the mask is this call's alone).
    mode_t old_mask = umask(077);
    bool written = WriteFileAtomic(single_instance_mailbox_path.c_str(), text.data(), text.size());
    umask(old_mask);
    if (!written) {
        Log::Print("ERROR [%s:%d] Failed to write mailbox: %s", kSource, __LINE__, std::strerror(errno));
        return false;
    }
    Log::Print("Message sent to primary instance: ROM=%s, Symbols=%s", has_media ? media_path : "(none)",
               has_symbols ? symbol_path : "(none)");
    return false;
}

void single_instance_poll() {
    if (!single_instance_initialized || single_instance_disabled || !single_instance_primary || lock_fd < 0) return;
    struct stat st;
    // Usually there is no mailbox, and the poll ends here quietly. lstat also reports a dangling
    // link, which ReadMailbox then removes.
    if (lstat(single_instance_mailbox_path.c_str(), &st) != 0) return;
    ReadMailbox();
}

void single_instance_destroy() {
    if (!single_instance_initialized) return;
    // The lock file stays: deleting it while another start has it open
    // would let a third start lock a new file beside the held one.
    if (lock_fd >= 0) close(lock_fd);
    lock_fd = -1;
    single_instance_initialized = false;
    single_instance_primary = false;
}
