#include "base/host_files.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace {

class HostFilesTest : public TempFolderTest {
protected:
    // The folder's entries, sorted.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    void MakeFolder(const std::string& name) const { ASSERT_EQ(mkdir(Path(name).c_str(), 0777), 0); }
    void MakeLink(const std::string& target, const std::string& name) const {
        ASSERT_EQ(symlink(target.c_str(), Path(name).c_str()), 0);
    }
};

// A process id that existed and has ended and been collected.
pid_t EndedPid() {
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

TEST_F(HostFilesTest, QueriesTellEntriesApart) {
    Put("file", "12345");
    MakeFolder("dir");
    MakeLink(Path("dir"), "dirlink");
    MakeLink(Path("gone"), "dangling");

    EXPECT_TRUE(PathExists(Path("file")));
    EXPECT_TRUE(PathExists(Path("dangling")));
    EXPECT_FALSE(PathExists(Path("gone")));
    EXPECT_TRUE(IsDirectory(Path("dir")));
    EXPECT_TRUE(IsDirectory(Path("dirlink")));
    EXPECT_FALSE(IsDirectory(Path("file")));
    EXPECT_TRUE(IsLink(Path("dirlink")));
    EXPECT_TRUE(IsLink(Path("dangling")));
    EXPECT_FALSE(IsLink(Path("dir")));
    for (const char* bad : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_FALSE(PathExists(bad));
        EXPECT_FALSE(IsDirectory(bad));
        EXPECT_FALSE(IsLink(bad));
    }
    // Paths that do not fit the program's path buffers are refused.
    std::string long_path = dir_ + std::string(1024, '/');
    EXPECT_TRUE(IsDirectory(dir_ + "//"));
    EXPECT_FALSE(IsDirectory(long_path));

    ASSERT_TRUE(SetFileTimeUtf8(Path("file"), 1000000000));
    uint64_t size = 0;
    int64_t mtime = 0;
    ASSERT_TRUE(GetFileInfo(Path("file"), size, mtime));
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(mtime, 1000000000);
    EXPECT_FALSE(GetFileInfo(Path("gone"), size, mtime));
}

TEST_F(HostFilesTest, WholeFileReadsHonourLimitsAndEmptyFiles) {
    Put("empty", "");
    Put("five", "ab\r\nc");
    std::vector<uint8_t> bytes = {9};
    EXPECT_FALSE(ReadFileBytes(Path("empty"), 100, bytes));
    EXPECT_TRUE(bytes.empty());
    bytes = {9};
    EXPECT_FALSE(ReadFileBytes(Path("five"), 4, bytes));
    EXPECT_TRUE(bytes.empty());
    ASSERT_TRUE(ReadFileBytes(Path("five"), 5, bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'a', 'b', '\r', '\n', 'c'}));
    EXPECT_FALSE(ReadFileBytes(Path("missing"), 100, bytes));

    std::string text = "stale";
    EXPECT_FALSE(ReadTextFile(Path("empty"), 100, text, false));
    EXPECT_EQ(text, "");
    text = "stale";
    EXPECT_TRUE(ReadTextFile(Path("empty"), 100, text, true));
    EXPECT_EQ(text, "");
    EXPECT_TRUE(ReadTextFile(Path("five"), UINT64_MAX, text, false));
    EXPECT_EQ(text, "ab\r\nc");  // no newline translation
    EXPECT_FALSE(ReadTextFile(Path("five"), 4, text, false));
    EXPECT_EQ(text, "");
    // A folder is refused rather than read with a bogus size.
    EXPECT_FALSE(ReadTextFile(dir_, UINT64_MAX, text, true));
    EXPECT_FALSE(ReadFileBytes(dir_, UINT64_MAX, bytes));
}

TEST_F(HostFilesTest, WriteFileAtomicCreatesAndReplaces) {
    ASSERT_TRUE(WriteFileAtomic(Path("f"), "first", 5));
    EXPECT_EQ(Get("f"), "first");
    ASSERT_TRUE(WriteFileAtomic(Path("f"), "2nd", 3));
    EXPECT_EQ(Get("f"), "2nd");
    ASSERT_TRUE(WriteFileAtomic(Path("empty"), nullptr, 0));
    EXPECT_TRUE(Exists("empty"));
    EXPECT_EQ(Get("empty"), "");
    EXPECT_FALSE(Exists("f.tmp"));
    EXPECT_FALSE(Exists("f.old"));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"empty", "f"}));
    // A file that already lies under a temporary-looking name (a leftover,
    // or someone else's) neither gets in the way nor is touched.
    Put("f.tmp", "junk from a crash, longer than the new data");
    ASSERT_TRUE(WriteFileAtomic(Path("f"), "3", 1));
    EXPECT_EQ(Get("f"), "3");
    EXPECT_EQ(Get("f.tmp"), "junk from a crash, longer than the new data");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"empty", "f", "f.tmp"}));
}

// A link planted beside the target under a temporary's name is never
// followed: what it points to keeps its bytes and the link stays a link.
TEST_F(HostFilesTest, WriteFileAtomicNeverFollowsAPlantedTemporary) {
    Put("victim", "not yours");
    MakeLink(Path("victim"), "x.state.tmp");
    Put("x.state", "old state");
    ASSERT_TRUE(WriteFileAtomic(Path("x.state"), "new state", 9));
    EXPECT_EQ(Get("x.state"), "new state");
    EXPECT_EQ(Get("victim"), "not yours");
    EXPECT_TRUE(IsLink(Path("x.state.tmp")));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"victim", "x.state", "x.state.tmp"}));

    // The unique temporaries themselves are made exclusively, without
    // following links, beside their target.
    std::string first, second;
    int a = CreateUniqueTempFile(Path("x.state").c_str(), first);
    int b = CreateUniqueTempFile(Path("x.state").c_str(), second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    close(a);
    close(b);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind(Path("x.state."), 0), 0u) << first;
    EXPECT_TRUE(EndsWithNoCase(first, ".tmp")) << first;
    EXPECT_TRUE(IsOwnTemporaryName(first)) << first;
    EXPECT_EQ(CreateUniqueTempFile(Path("no/such/folder/x").c_str(), first), -1);
    EXPECT_EQ(first, "");
}

// The move that gives a finished file its name never replaces what is
// there, not even a dangling link.
TEST_F(HostFilesTest, MoveFileNoReplaceKeepsAnyExistingTarget) {
    Put("new", "new");
    Put("old", "old");
    MakeLink(Path("nowhere"), "dangling");
    MakeFolder("folder");
    for (const char* target : {"old", "dangling", "folder"}) {
        EXPECT_FALSE(MoveFileNoReplace(Path("new"), Path(target))) << target;
        EXPECT_EQ(Get("new"), "new");
    }
    EXPECT_EQ(Get("old"), "old");
    EXPECT_TRUE(IsLink(Path("dangling")));
    ASSERT_TRUE(MoveFileNoReplace(Path("new"), Path("fresh")));
    EXPECT_EQ(Get("fresh"), "new");
    EXPECT_FALSE(Exists("new"));
}

// A folder moves whole, and never over another folder, not even an empty
// one that a plain rename would silently replace.
TEST_F(HostFilesTest, MoveFileNoReplaceMovesFoldersButNeverOverOne) {
    MakeFolder("saves");
    Put("saves/SAVE1.DAT", "slot 1");
    MakeFolder("empty");
    EXPECT_FALSE(MoveFileNoReplace(Path("saves"), Path("empty")));
    EXPECT_EQ(Get("saves/SAVE1.DAT"), "slot 1");
    ASSERT_TRUE(MoveFileNoReplace(Path("saves"), Path("moved")));
    EXPECT_EQ(Get("moved/SAVE1.DAT"), "slot 1");
    EXPECT_FALSE(Exists("saves"));
}

// Every spelling of one folder or file gives one canonical path and one
// identity; a name not made yet resolves its folder and keeps its own name.
TEST_F(HostFilesTest, EverySpellingHasOneCanonicalPathAndIdentity) {
    MakeFolder("game");
    MakeFolder("other");
    Put("game.zip", "zip");
    MakeLink(Path("game"), "alias");
    MakeLink("game.zip", "alias.zip");
    struct InFolder {
        char back[PATH_MAX] = {};
        explicit InFolder(const std::string& folder) {
            EXPECT_NE(getcwd(back, sizeof back), nullptr);
            EXPECT_EQ(chdir(folder.c_str()), 0);
        }
        ~InFolder() { EXPECT_EQ(chdir(back), 0); }
    } in_folder(dir_);
    const std::string real = CanonicalHostPath(dir_);
    struct Case {
        std::string spelling, canonical;
    };
    const Case cases[] = {
        {"game", real + "/game"},
        {"./game", real + "/game"},
        {"game/.", real + "/game"},
        {"game/", real + "/game"},
        {"other/../game", real + "/game"},
        {Path("game"), real + "/game"},
        {"alias", real + "/game"},
        {"alias/.", real + "/game"},
        {"game.zip", real + "/game.zip"},
        {"./alias.zip", real + "/game.zip"},
        {"other/../game.zip", real + "/game.zip"},
        {"alias/new.zip", real + "/game/new.zip"},
        {"./not-yet", real + "/not-yet"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CanonicalHostPath(c.spelling), c.canonical) << c.spelling;
        if (PathExists(c.canonical)) {
            EXPECT_EQ(HostFileIdentity(c.spelling), HostFileIdentity(c.canonical)) << c.spelling;
        }
    }
    EXPECT_EQ(CanonicalHostPath("gone/deeper"), "gone/deeper");
    EXPECT_EQ(HostFileIdentity("not-yet"), "");
    EXPECT_NE(HostFileIdentity("game"), HostFileIdentity("other"));
    EXPECT_NE(HostFileIdentity("game"), "");
}

// A named pipe (or any other non-file) given where a file is expected is
// refused at once: opening one for reading would wait for a writer that
// never comes. The calls run in a child so that a hang shows as a failure.
TEST_F(HostFilesTest, NamedPipesAreRefusedWithoutWaiting) {
    ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
    const std::string pipe = Path("pipe");
    pid_t child = fork();
    if (child == 0) {
        int refused = 0;
        std::vector<uint8_t> bytes;
        std::string text;
        FileStream stream;
        refused += !stream.Open(pipe.c_str(), false);
        refused += !stream.Open(pipe.c_str(), true);
        refused += !stream.Create(pipe.c_str());
        refused += !ReadFileBytes(pipe, UINT64_MAX, bytes);
        refused += !ReadTextFile(pipe, UINT64_MAX, text, true);
        for (const char* mode : {"rb", "r+b", "wb", "ab"}) {
            FILE* f = open_file_utf8(pipe, mode);
            refused += f == nullptr;
            if (f) std::fclose(f);
        }
        _exit(refused == 9 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    pid_t done = 0;
    for (int i = 0; i < 2000 && (done = waitpid(child, &status, WNOHANG)) == 0; ++i) usleep(10000);
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "opening a named pipe blocked";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "some call opened the pipe";
    // Still a pipe: "w" never truncated or replaced it.
    struct stat st;
    ASSERT_EQ(lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(HostFilesTest, FailedAtomicWriteLeavesOldFileAndNoTemporary) {
    Put("save", "good old data");
    // The temporary's write fails half-way: files may grow to 4 bytes only
    // (as when the disk fills up).
    {
        struct rlimit saved;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct sigaction ignore = {}, old_action;
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &old_action);
        struct rlimit small = saved;
        small.rlim_cur = 4;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        bool written = WriteFileAtomic(Path("save"), "new data", 8);
        setrlimit(RLIMIT_FSIZE, &saved);
        sigaction(SIGXFSZ, &old_action, nullptr);
        EXPECT_FALSE(written);
    }
    EXPECT_EQ(Get("save"), "good old data");
    EXPECT_FALSE(Exists("save.tmp"));
    EXPECT_EQ(Entries(), std::vector<std::string>{"save"});

    EXPECT_FALSE(WriteFileAtomic(Path("save"), nullptr, 8));
    EXPECT_EQ(Get("save"), "good old data");
    EXPECT_FALSE(Exists("save.tmp"));

    // The target is a folder: the move fails and the temporary goes away.
    MakeFolder("folder");
    Put("folder/inside", "x");
    EXPECT_FALSE(WriteFileAtomic(Path("folder"), "data", 4));
    EXPECT_EQ(Get("folder/inside"), "x");
    EXPECT_FALSE(Exists("folder.tmp"));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"folder", "save"}));

    // The temporary cannot be created at all.
    EXPECT_FALSE(WriteFileAtomic(Path("no/such/place"), "data", 4));
    EXPECT_FALSE(WriteFileAtomic(dir_ + "/" + std::string(1020, 'n'), "data", 4));
}

TEST_F(HostFilesTest, ReplaceAndMove) {
    Put("src", "new");
    Put("dst", "old");
    ASSERT_TRUE(ReplaceFile(Path("src"), Path("dst")));
    EXPECT_EQ(Get("dst"), "new");
    EXPECT_FALSE(Exists("src"));
    EXPECT_FALSE(Exists("dst.old"));

    // Onto an existing folder: nothing is touched.
    Put("src", "new");
    MakeFolder("folder");
    Put("folder/keep", "k");
    EXPECT_FALSE(ReplaceFile(Path("src"), Path("folder")));
    EXPECT_EQ(Get("src"), "new");
    EXPECT_EQ(Get("folder/keep"), "k");
    EXPECT_FALSE(Exists("folder.old"));

    // A move never replaces a folder, even an empty one.
    MakeFolder("empty");
    EXPECT_FALSE(MoveFileReplace(Path("src"), Path("empty")));
    EXPECT_TRUE(IsDirectory(Path("empty")));
    // A missing source leaves the target alone.
    EXPECT_FALSE(ReplaceFile(Path("missing"), Path("dst")));
    EXPECT_EQ(Get("dst"), "new");
    EXPECT_FALSE(Exists("dst.old"));

    EXPECT_TRUE(DeleteFileUtf8(Path("src")));
    EXPECT_FALSE(DeleteFileUtf8(Path("src")));
    EXPECT_FALSE(DeleteFileUtf8(Path("empty")));
    EXPECT_TRUE(RemoveDirectoryUtf8(Path("empty")));
    EXPECT_FALSE(RemoveDirectoryUtf8(Path("folder")));  // not empty
}

TEST_F(HostFilesTest, MakeDirectoriesCreatesEveryMissingLevel) {
    EXPECT_TRUE(MakeDirectories(Path("a/b/c/")));
    EXPECT_TRUE(IsDirectory(Path("a/b/c")));
    EXPECT_TRUE(MakeDirectories(Path("a/b")));  // already there
    EXPECT_TRUE(MakeDirectory(Path("a")));
    Put("a/file", "x");
    EXPECT_FALSE(MakeDirectories(Path("a/file/sub")));
    EXPECT_FALSE(MakeDirectory(Path("a/file")));
    EXPECT_FALSE(MakeDirectories(""));
}

TEST_F(HostFilesTest, ListDirectoryAppendsFoldersAndFilesApart) {
    MakeFolder("root");
    MakeFolder("root/sub");
    Put("root/a.txt", "");
    MakeLink(Path("root/sub"), "root/sublink");
    MakeLink(Path("root/a.txt"), "root/filelink");
    std::vector<std::string> folders = {"kept"}, files;
    ASSERT_TRUE(ListDirectory(Path("root"), folders, files));
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"kept", "sub", "sublink"}));
    EXPECT_EQ(files, (std::vector<std::string>{"a.txt", "filelink"}));
    EXPECT_FALSE(ListDirectory(Path("missing"), folders, files));
    EXPECT_FALSE(ListDirectory(Path("root/a.txt"), folders, files));
}

TEST_F(HostFilesTest, ResolvePathNoCaseFindsTheListedCase) {
    MakeFolder("DOS");
    MakeFolder("DOS/Data");
    Put("DOOM.EXE", "");
    Put("DOS/Data/Level1.DAT", "");
    Put("DOS/setup", "");  // a file and a folder of the same name:
    MakeFolder("SETUP");   // the last part prefers the file
    MakeFolder("DOS/SETUP");

    struct Case {
        const char* relative;
        const char* expected;
    };
    const Case cases[] = {
        {"dos/../doom.exe", "/DOS/../DOOM.EXE"},
        {"dos/data/LEVEL1.dat", "/DOS/Data/Level1.DAT"},
        {"./dos//data/", "/DOS/Data"},
        {"dos/setup", "/DOS/setup"},
        {"setup", "/SETUP"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string result;
        EXPECT_TRUE(ResolvePathNoCase(dir_, c.relative, result)) << c.relative;
        EXPECT_EQ(result, dir_ + c.expected) << c.relative;
    }
}

TEST_F(HostFilesTest, ResolvePathNoCaseRefusesMissingNamesAndEscapes) {
    MakeFolder("base");
    MakeFolder("base/DOS");
    Put("base/DOOM.EXE", "");
    Put("secret", "outside the base");
    const std::string base = Path("base");
    const char* refused[] = {
        "missing.exe",
        "doom.exe/x",  // a file cannot be an earlier part
        "dos/doomx.exe", "../secret", "..", "dos/../../secret", "dos/../../base/doom.exe", "/etc/passwd", "//secret",
    };
    for (const char* relative : refused) {
        std::string result;
        EXPECT_FALSE(ResolvePathNoCase(base, relative, result)) << relative;
    }
    std::string result;
    EXPECT_FALSE(ResolvePathNoCase("", "x", result));
    EXPECT_FALSE(ResolvePathNoCase(Path("nothing"), "x", result));
}

TEST_F(HostFilesTest, RecursiveDeletesRemoveLinksButNeverFollowThem) {
    MakeFolder("outside");
    Put("outside/precious", "keep me");
    MakeFolder("tree");
    MakeFolder("tree/a");
    MakeFolder("tree/a/b");
    Put("tree/a/b/f", "x");
    Put("tree/g", "y");
    MakeLink(Path("outside"), "tree/a/link");
    MakeLink(Path("outside/precious"), "tree/filelink");

    DeleteFolderRecursive(Path("tree"));
    EXPECT_FALSE(Exists("tree"));
    EXPECT_EQ(Get("outside/precious"), "keep me");

    MakeFolder("tree2");
    MakeFolder("tree2/a");
    Put("tree2/a/f", "x");
    MakeLink(Path("outside"), "tree2/link");
    EXPECT_TRUE(delete_path_recursive(Path("tree2")));
    EXPECT_FALSE(Exists("tree2"));
    EXPECT_EQ(Get("outside/precious"), "keep me");

    // Given a link itself, only the link goes.
    MakeLink(Path("outside"), "toplink");
    EXPECT_TRUE(delete_path_recursive(Path("toplink")));
    MakeLink(Path("outside"), "toplink");
    DeleteFolderRecursive(Path("toplink"));
    EXPECT_FALSE(Exists("toplink"));
    EXPECT_EQ(Get("outside/precious"), "keep me");

    EXPECT_TRUE(delete_path_recursive(Path("missing")));
    EXPECT_TRUE(delete_path_recursive(Path("missing/deeper")));
    Put("plain", "p");
    EXPECT_TRUE(delete_path_recursive(Path("plain")));
    EXPECT_FALSE(Exists("plain"));
}

TEST(HostFilesProcessTest, IsProcessAlive) {
    EXPECT_TRUE(IsProcessAlive(uint64_t(getpid())));
    EXPECT_FALSE(IsProcessAlive(0));
    EXPECT_FALSE(IsProcessAlive(uint64_t(EndedPid())));
    // Values that would become negative ids (process groups, or every
    // process for -1) are never taken as running processes.
    EXPECT_FALSE(IsProcessAlive(0xFFFFFFFFull));
    EXPECT_FALSE(IsProcessAlive(uint64_t(INT_MAX) + 1));
}

TEST_F(HostFilesTest, LockFileOverStaleOwnersIsTaken) {
    const std::string own = std::to_string(getpid()) + "\n";
    const pid_t ended = EndedPid();
    // A child that has exited but not been collected has ended all the same.
    pid_t zombie = fork();
    if (zombie == 0) _exit(0);
    ASSERT_GT(zombie, 0);
    siginfo_t info;
    ASSERT_EQ(waitid(P_PID, id_t(zombie), &info, WEXITED | WNOWAIT), 0);  // exited, not collected

    const std::string stale_contents[] = {
        own,                           // our own lock
        std::to_string(ended) + "\n",  // its owner has ended
        std::to_string(zombie) + "\n",
        "",  // empty
        "not a number\n",
        "4294967295\n",  // would be kill(-1, 0)
        "99999999999999999999\n",
    };
    for (const std::string& contents : stale_contents) {
        Put("app.lock", contents);
        EXPECT_FALSE(IsLockFileHeld(Path("app.lock"))) << contents;
        EXPECT_TRUE(TakeLockFile(Path("app.lock"))) << contents;
        EXPECT_EQ(Get("app.lock"), own) << contents;
    }
    waitpid(zombie, nullptr, 0);

    // No lock yet: the parent folders are made.
    EXPECT_TRUE(TakeLockFile(Path("run/state/app.lock")));
    EXPECT_EQ(Get("run/state/app.lock"), own);
    EXPECT_FALSE(IsLockFileHeld(Path("missing.lock")));
}

TEST_F(HostFilesTest, LockFileOfARunningProcessIsRefused) {
    pid_t child = fork();
    if (child == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    const std::string theirs = std::to_string(child) + "\n";
    Put("app.lock", theirs);
    EXPECT_TRUE(IsLockFileHeld(Path("app.lock")));
    EXPECT_FALSE(TakeLockFile(Path("app.lock")));
    EXPECT_EQ(Get("app.lock"), theirs);

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(IsLockFileHeld(Path("app.lock")));
    EXPECT_TRUE(TakeLockFile(Path("app.lock")));
    EXPECT_EQ(Get("app.lock"), std::to_string(getpid()) + "\n");
}

TEST_F(HostFilesTest, OpenFileUtf8) {
    FILE* f = open_file_utf8(Path("n\xC3\xA4me.txt"), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("hi", f);
    std::fclose(f);
    EXPECT_EQ(Get("n\xC3\xA4me.txt"), "hi");
    EXPECT_EQ(open_file_utf8(Path("missing"), "rb"), nullptr);
    EXPECT_EQ(open_file_utf8(static_cast<const char*>(nullptr), "rb"), nullptr);
    EXPECT_EQ(open_file_utf8(Path("x"), nullptr), nullptr);
}

}  // namespace
