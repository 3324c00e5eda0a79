/*
 * Checks Log::Print by capturing stdout and comparing the exact text. The tests share the
 * log_quiet flag, so each one holds a QuietGuard and sets the flag itself before printing.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Restores the quiet flag even when an assertion fails half-way.
struct QuietGuard {
    // Read at construction, so the guard has to be declared before the test changes the flag.
    bool saved = log_quiet.load();
    ~QuietGuard() { log_quiet = saved; }
};

TEST(LogTest, LongMessageIsCutTo511BytesPlusNewline) {
    QuietGuard guard;
    log_quiet = false;
    std::string text(600, 'x');
    // A running alphabet instead of one repeated letter, so that bytes lost or doubled before the
    // cut would show too.
    for (size_t i = 0; i < text.size(); ++i) text[i] = char('a' + i % 26);
    testing::internal::CaptureStdout();
    Log::Print("%s", text.c_str());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, text.substr(0, 511) + "\n");
}

TEST(LogTest, FormatsArgumentsAndKeepsEmbeddedNewlines) {
    QuietGuard guard;
    log_quiet = false;
    testing::internal::CaptureStdout();
    Log::Print("ERROR [%s:%d] two\nlines %u", "src/x.cpp", 42, 7u);
    Log::Print("second");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "ERROR [src/x.cpp:42] two\nlines 7\nsecond\n");
}

TEST(LogTest, QuietFlagSilencesOnlyTheLogger) {
    QuietGuard guard;
    log_quiet = true;
    testing::internal::CaptureStdout();
    Log::Print("hidden %d", 1);
    std::printf("usage text\n");
    std::fflush(stdout);
    log_quiet = false;
    Log::Print("shown");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "usage text\nshown\n");
}

}  // namespace
