// The network password and the host's credential storage.
//
// The tests with a Secret Service run only under tests/front/with_keyring.sh,
// which starts a private session bus with a throw-away keyring and sets
// KORVANE_TEST_SECRET_SERVICE; they never touch a real user's keyring. The
// tests without one run everywhere: where a Secret Service is reachable they
// run again in a child process that has no session bus.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "front/config.h"
#include "front/credential_store.h"
#include "front_fixture.h"
#include "base/host_files.h"
#include "base/ini_file.h"
#include "base/log.h"

extern char** environ;

namespace {

bool ServiceReachable() {
    std::string secret;
    return LoadCredential("korvane test probe", &secret) != CredentialLookup::Unavailable;
}

// Every regular file under `folder` whose bytes contain `needle`.
std::vector<std::string> FilesHolding(const std::string& folder, const std::string& needle) {
    std::vector<std::string> hits;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file() && ReadWhole(it->path().string()).find(needle) != std::string::npos)
            hits.push_back(it->path().string());
    }
    return hits;
}

// The Password key of section Network as config.ini holds it; "<none>" when
// the key is missing.
std::string FilePasswordKey(const std::string& ini_path) {
    IniFile ini;
    if (!IniFileStream::Read(ini_path, ini)) return "<no file>";
    const IniSection* s = ini.Find("Network");
    return (s && s->Has("Password")) ? s->Get("Password") : "<none>";
}

// One settings folder per case, loaded and saved as the program does.
class SettingsFolder {
public:
    explicit SettingsFolder(const std::string& root) : root_(root + "/") { std::filesystem::create_directories(root_); }
    std::string Path(const std::string& name) const { return root_ + name; }
    // config.ini with Version 1 and, when given, a Network section of `network`.
    void WriteIni(const std::string& network_lines) {
        std::string text = "[General]\nVersion = 1\n";
        if (!network_lines.empty()) text += "[Network]\n" + network_lines;
        WriteWhole(Path("config.ini"), text);
    }
    // A fresh start that reads the folder.
    void Start() {
        config_init_paths_at(root_.c_str());
        config_load();
    }
    bool Save() { return config_save(); }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

class CredentialTest : public ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        log_quiet = true;
    }
    void TearDown() override {
        log_quiet = false;
        ScratchTest::TearDown();
    }
};

// ---------------------------------------------------------------------------
// With a Secret Service.

class CredentialServiceTest : public CredentialTest {
protected:
    void SetUp() override {
        CredentialTest::SetUp();
        if (!std::getenv("KORVANE_TEST_SECRET_SERVICE"))
            GTEST_SKIP() << "needs a throw-away keyring: run through tests/front/with_keyring.sh";
        ASSERT_TRUE(ServiceReachable()) << "no Secret Service reachable under with_keyring.sh";
    }
    // Names unique to this test, so runs never see each other's entries.
    std::string Name(const std::string& tag) const { return dir_ + " " + tag; }
};

TEST_F(CredentialServiceTest, StoreLoadOverwriteDelete) {
    enum Op { Store, Load, Delete };
    struct Step {
        Op op;
        const char* tag;
        std::string secret;  // stored, or expected when loading
        CredentialLookup lookup;
    };
    const std::string awkward = "p\xC3\xA4ss word = ;#\"\\\n\ttab";
    const std::string long_secret(4000, 'z');
    const CredentialLookup F = CredentialLookup::Found, N = CredentialLookup::NotFound;
    const std::vector<Step> steps = {
        {Load, "a", "", N},        {Delete, "a", "", F},  // nothing stored yet
        {Store, "a", "first", F},  {Load, "a", "first", F},  {Load, "b", "", N},           {Store, "b", "other", F},
        {Store, "a", "second", F}, {Load, "a", "second", F},  // overwritten
        {Load, "b", "other", F},   {Delete, "a", "", F},     {Load, "a", "", N},           {Load, "b", "other", F},
        {Store, "a", awkward, F},  {Load, "a", awkward, F},  {Store, "a", long_secret, F}, {Load, "a", long_secret, F},
        {Delete, "a", "", F},      {Delete, "b", "", F},     {Load, "b", "", N},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        std::string error, got = "junk";
        SCOPED_TRACE(::testing::Message() << "step " << i << " name " << s.tag);
        switch (s.op) {
            case Store: EXPECT_TRUE(StoreCredential(Name(s.tag), s.secret, &error)) << error; break;
            case Delete: EXPECT_TRUE(DeleteCredential(Name(s.tag), &error)) << error; break;
            case Load:
                EXPECT_EQ(LoadCredential(Name(s.tag), &got, &error), s.lookup) << error;
                EXPECT_EQ(got, s.secret);
                break;
        }
    }
}

// The settings keep the password in the keyring: config.ini holds the key
// empty, and no file in the settings folder holds the secret.
TEST_F(CredentialServiceTest, SettingsStoreThePasswordInTheKeyring) {
    const std::string secret = "kr-\xD0\x9F\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C 42";
    SettingsFolder f(dir_ + "/settings");
    f.WriteIni("Password = \n");
    f.Start();
    EXPECT_EQ(config_network.Password, "");
    config_network.Password = secret;
    ASSERT_TRUE(f.Save());
    EXPECT_EQ(FilePasswordKey(f.Path("config.ini")), "");
    EXPECT_EQ(FilesHolding(f.root(), secret), std::vector<std::string>());
    EXPECT_FALSE(PathExists(f.Path("network.credential")));

    f.Start();
    EXPECT_EQ(config_network.Password, secret);

    // Another settings folder has its own entry.
    SettingsFolder other(dir_ + "/other");
    other.WriteIni("");
    other.Start();
    EXPECT_EQ(config_network.Password, "");
    ASSERT_TRUE(other.Save());

    // Clearing the password removes the entry.
    f.Start();
    config_network.Password.clear();
    ASSERT_TRUE(f.Save());
    f.Start();
    EXPECT_EQ(config_network.Password, "");
}

// Older copies (the clear-text file of older builds, a Password key in
// config.ini) are used when the keyring has nothing, moved into it at the
// next save, and then removed from the files.
TEST_F(CredentialServiceTest, OlderCopiesMoveIntoTheKeyring) {
    struct Case {
        const char* name;
        const char* stored;  // in the keyring before the start, or null
        const char* file;    // network.credential, or null
        const char* key;     // Password in config.ini, or null
        const char* loaded;
    };
    const Case cases[] = {
        {"old file", nullptr, "file-pw", nullptr, "file-pw"},
        {"config.ini key", nullptr, nullptr, "key-pw", "key-pw"},
        {"file before key", nullptr, "file-pw", "key-pw", "file-pw"},
        {"keyring first", "kr-pw", "file-pw", "key-pw", "kr-pw"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFolder f(dir_ + "/case" + std::to_string(n++));
        f.WriteIni("");
        if (c.stored) {
            f.Start();
            config_network.Password = c.stored;
            ASSERT_TRUE(f.Save());
        }
        f.WriteIni(c.key ? std::string("Password = ") + c.key + "\n" : std::string());
        if (c.file) WriteWhole(f.Path("network.credential"), c.file);
        f.Start();
        EXPECT_EQ(config_network.Password, c.loaded);
        ASSERT_TRUE(f.Save());
        EXPECT_FALSE(PathExists(f.Path("network.credential")));
        EXPECT_EQ(FilePasswordKey(f.Path("config.ini")), "");
        for (const char* secret : {c.stored, c.file, c.key})
            if (secret) {
                EXPECT_EQ(FilesHolding(f.root(), secret), std::vector<std::string>()) << secret;
            }
        f.Start();
        EXPECT_EQ(config_network.Password, c.loaded);
        config_network.Password.clear();
        ASSERT_TRUE(f.Save());
    }
}

// A start that could not read the password (here: config.ini missing, so the
// settings stay at their defaults) must not wipe the stored one at exit.
TEST_F(CredentialServiceTest, StartWithoutSettingsKeepsTheStoredPassword) {
    SettingsFolder f(dir_ + "/settings");
    f.WriteIni("");
    f.Start();
    config_network.Password = "keep-me";
    ASSERT_TRUE(f.Save());
    std::filesystem::remove(f.Path("config.ini"));
    f.Start();
    EXPECT_EQ(config_network.Password, "");
    ASSERT_TRUE(f.Save());
    f.Start();
    EXPECT_EQ(config_network.Password, "keep-me");
    config_network.Password.clear();
    ASSERT_TRUE(f.Save());
}

// ---------------------------------------------------------------------------
// Without any session bus.

class CredentialNoServiceTest : public CredentialTest {
protected:
    // Where a Secret Service is reachable, runs this test again in a child
    // without a session bus and reports whether it passed. False when the
    // caller should run the body itself.
    bool RanInChild() {
        if (!ServiceReachable()) return false;
        if (std::getenv("KORVANE_CREDENTIAL_CHILD")) {
            ADD_FAILURE() << "a Secret Service is still reachable without a session bus";
            return true;
        }
        std::string runtime = dir_ + "/run";
        std::filesystem::create_directories(runtime);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string v = *e;
            for (const char* drop : {"DBUS_SESSION_BUS_ADDRESS=", "DISPLAY=", "WAYLAND_DISPLAY=", "XDG_RUNTIME_DIR=",
                                     "KORVANE_TEST_SECRET_SERVICE="})
                if (v.rfind(drop, 0) == 0) v.clear();
            if (!v.empty()) env.push_back(v);
        }
        env.push_back("XDG_RUNTIME_DIR=" + runtime);
        env.push_back("KORVANE_CREDENTIAL_CHILD=1");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
        std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
        std::vector<char*> argv = {exe.data(), filter.data(), nullptr};
        std::vector<char*> envp;
        for (std::string& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string out = dir_ + "/child.out";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0);
        int status = 0;
        if (rc == 0) waitpid(pid, &status, 0);
        EXPECT_TRUE(rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadWhole(out);
        return true;
    }
};

TEST_F(CredentialNoServiceTest, CallsReportTheStorageUnavailable) {
    if (RanInChild()) return;
    std::string error, secret = "junk";
    EXPECT_EQ(LoadCredential("korvane test", &secret, &error), CredentialLookup::Unavailable);
    EXPECT_EQ(secret, "");
    EXPECT_FALSE(error.empty());
    error.clear();
    EXPECT_FALSE(StoreCredential("korvane test", "never-shown", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("never-shown"), std::string::npos);
    EXPECT_FALSE(DeleteCredential("korvane test"));
}

// The password lasts for the session, nothing writes it in the clear, and a
// copy older builds left in the files stays there until it can be moved.
TEST_F(CredentialNoServiceTest, PasswordStaysOutOfFilesAndNothingIsLost) {
    if (RanInChild()) return;
    struct Case {
        const char* name;
        const char* file;     // network.credential before the start, or null
        const char* key;      // Password in config.ini before the start, or null
        const char* loaded;   // the field after the start
        const char* set;      // the field changed in the session to this, or null
        const char* key_out;  // Password in config.ini after the save
        bool file_kept;       // network.credential still there, unchanged
        const char* next;     // the field after the next start
    };
    const Case cases[] = {
        {"new password", nullptr, nullptr, "", "new-pw", "", false, ""},
        {"config.ini key kept", nullptr, "key-pw", "key-pw", nullptr, "key-pw", false, "key-pw"},
        {"changed, key kept", nullptr, "key-pw", "key-pw", "new-pw", "key-pw", false, "key-pw"},
        {"old file kept", "file-pw", nullptr, "file-pw", nullptr, "", true, "file-pw"},
        {"cleared by the user", "file-pw", "key-pw", "file-pw", "", "", false, ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFolder f(dir_ + "/case" + std::to_string(n++));
        f.WriteIni(c.key ? std::string("Password = ") + c.key + "\n" : std::string());
        if (c.file) WriteWhole(f.Path("network.credential"), c.file);
        f.Start();
        EXPECT_EQ(config_network.Password, c.loaded);
        if (c.set) config_network.Password = c.set;
        const std::string session = config_network.Password;

        log_quiet = false;
        ::testing::internal::CaptureStdout();
        ASSERT_TRUE(f.Save());
        std::string log = ::testing::internal::GetCapturedStdout();
        log_quiet = true;

        EXPECT_EQ(config_network.Password, session);  // the session goes on with it
        EXPECT_EQ(FilePasswordKey(f.Path("config.ini")), c.key_out);
        EXPECT_EQ(PathExists(f.Path("network.credential")), c.file_kept);
        if (c.file_kept) {
            EXPECT_EQ(ReadWhole(f.Path("network.credential")), c.file);
        }
        if (c.set && *c.set) {
            EXPECT_EQ(FilesHolding(f.root(), c.set), std::vector<std::string>());
            EXPECT_EQ(log.find(c.set), std::string::npos) << log;
        }
        bool stores = !session.empty();
        EXPECT_EQ(log.find("Unable to store the network password") != std::string::npos, stores) << log;
        f.Start();
        EXPECT_EQ(config_network.Password, c.next);
    }
}

}  // namespace
