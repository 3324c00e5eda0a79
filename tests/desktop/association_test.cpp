// The .krvx association, checked by the system's own tools in a temporary
// data and configuration folder.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/application.h"

namespace {

// Registers a program as the handler of .krvx files and reads the result back in two ways: by
// undoing the quoting of the written Exec line, and by asking desktop-file-validate and xdg-mime.
// The fixture points the XDG folders at a temporary directory before each test and restores them
// afterwards, so the user's own associations stay untouched. Capture returns a command's standard
// output without trailing newlines and blanks, or an empty string if it cannot be started.
std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        std::array<char, 256> buffer;
        while (fgets(buffer.data(), buffer.size(), p)) out += buffer.data();
        pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// Single quotes stop the shell from expanding anything inside, but s must not contain one itself.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The Exec value's string escapes undone, then the quoted argument's.
std::string UnquoteExec(const std::string& value) {
    std::string s;
    for (size_t i = 0; i < value.size(); ++i) {
        // The first pass drops one level of backslashes, so \\$ in the file becomes \$, and the
        // second pass turns that into $.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        s += value[i];
    }
    std::string arg;
    if (s.empty() || s[0] != '"') return std::string();
    for (size_t i = 1; i < s.size() && s[i] != '"'; ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        // A doubled percent sign stands for one, since a single one would begin a field code such
        // as %f.
        if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') ++i;
        arg += s[i];
    }
    return arg;
}

class AssociationTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
        char pattern[] = "/tmp/korvane_assoc_XXXXXX";
        dir_ = mkdtemp(pattern);
        // An unset variable is remembered as empty and restored as empty, which the XDG rules
        // treat alike.
        saved_data_ = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
        saved_config_ = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
        setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ + "/config").c_str(), 1);
        std::filesystem::create_directories(dir_ + "/config");
    }
    void TearDown() override {
        setenv("XDG_DATA_HOME", saved_data_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", saved_config_.c_str(), 1);
        // With an error code, a failed removal does not throw out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string Entry() const { return dir_ + "/data/applications/korvane.desktop"; }
    std::string ExecValue() const {
        std::ifstream in(Entry());
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("Exec=", 0) == 0) return line.substr(5, line.size() - 5 - 3);  // without " %f"
        return std::string();
    }
    std::string dir_, saved_data_, saved_config_;
};

}  // namespace

TEST_F(AssociationTest, RegisteredTypeAndDefaultPassTheSystemTools) {
    // The path holds the characters that need care in an Exec line: blank, dollar, quotes,
    // backquotes and percent. The program does not exist, and registration must not require it.
    const std::string program = dir_ + "/My Games $HOME \"x\" `y` 100%/korvane";
    ASSERT_TRUE(application_register_file_association_for(program));
    EXPECT_EQ(std::system(("desktop-file-validate " + Quote(Entry()) + " >/dev/null 2>&1").c_str()), 0)
        << Capture("desktop-file-validate " + Quote(Entry()));
    EXPECT_EQ(UnquoteExec(ExecValue()), program);
    const std::string game = dir_ + "/x.krvx";
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // xdg-mime looks at it.
    std::ofstream(game) << "[korvane]\n";
    EXPECT_EQ(Capture("xdg-mime query filetype " + Quote(game)), "application/x-korvane-game");
    EXPECT_EQ(Capture("xdg-mime query default application/x-korvane-game"), "korvane.desktop");
    // Twice gives the same files and answers.
    std::stringstream first;
    first << std::ifstream(Entry()).rdbuf();
    ASSERT_TRUE(application_register_file_association_for(program));
    std::stringstream second;
    second << std::ifstream(Entry()).rdbuf();
    EXPECT_EQ(first.str(), second.str());
    EXPECT_EQ(Capture("xdg-mime query default application/x-korvane-game"), "korvane.desktop");
}

TEST_F(AssociationTest, PathsThatCannotBeAnExecLineAreRefused) {
    std::string out;
    EXPECT_FALSE(application_desktop_exec_quote("/tmp/a\nb", out));
    EXPECT_FALSE(application_register_file_association_for("relative/korvane"));
    EXPECT_FALSE(application_register_file_association_for("/" + std::string(4096, 'a')));
    // The folder is new for this test, so an entry here could only come from one of the refused
    // calls.
    EXPECT_FALSE(std::filesystem::exists(Entry()));
    ASSERT_TRUE(application_desktop_exec_quote("/a b/$c\\d", out));
    // The dollar gets one backslash for the quoting, doubled by the string escape; the backslash
    // itself ends up as four.
    EXPECT_EQ(out, "\"/a b/\\\\$c\\\\\\\\d\"");
}
