/*
 * Tests streams at two levels. ScriptedStream feeds ReadExact and ReadAt chosen return values, so
 * these helpers are exercised without a file; the FileStream tests then work on real files in a
 * temporary folder and read them back after closing to see what reached the disk. In both, a Read
 * of -1 is an error, while 0 means the end of the data.
 */
#include "base/stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "temp_folder.h"

namespace {

// A stream whose Read answers come from a script, to drive ReadExact and
// ReadAt through the cases a real file cannot produce on demand.
class ScriptedStream : public Stream {
public:
    // Used up one per Read call; once they run out, Read answers 0, as at the end of data.
    std::vector<int64_t> answers;
    size_t next = 0;
    // Lets a test show that a call was refused before it moved the position.
    int seeks = 0;
    bool valid = true;

    bool Open(const char*, bool) override { return false; }
    bool Create(const char*) override { return false; }
    void Close() override {}
    bool IsOpen() const override { return true; }
    bool IsGood() const override { return true; }
    bool IsValid() const override { return valid; }
    int64_t Size() override { return 100; }
    int64_t Tell() override { return 0; }
    bool Seek(int64_t) override {
        ++seeks;
        return true;
    }
    int64_t Read(void* buffer, int64_t count) override {
        if (next >= answers.size()) return 0;
        int64_t n = answers[next++];
        // The fill is capped at count while the raw answer is returned, so an overlong answer
        // reaches ReadExact without overrunning its buffer: with 4 bytes missing, an answer of 5
        // fills 4 and still reports 5.
        if (n > 0) std::memset(buffer, 'r', size_t(n < count ? n : count));
        return n;
    }
    int64_t Write(const void*, int64_t) override { return -1; }
    bool Flush() override { return true; }
};

TEST(StreamTest, ReadExactStopsOnShortErrorOrOverlongReads) {
    struct Case {
        std::vector<int64_t> answers;
        bool ok;
    };
    const Case cases[] = {
        {{4, 4}, true},                   // arrives in two reads
        {{8}, true},    {{4, 0}, false},  // end of data before n bytes
        {{-1}, false},  {{4, 5}, false},  // more than was still missing
    };
    for (const Case& c : cases) {
        ScriptedStream s;
        s.answers = c.answers;
        char buf[8];
        EXPECT_EQ(s.ReadExact(buf, 8), c.ok) << ::testing::PrintToString(c.answers);
    }
    ScriptedStream s;
    // Asking for nothing succeeds even without a buffer; a single byte already needs one.
    EXPECT_TRUE(s.ReadExact(nullptr, 0));
    EXPECT_FALSE(s.ReadExact(nullptr, 1));
}

TEST(StreamTest, ReadAtRefusesNegativeOffsetOrInvalidStreamWithoutSeeking) {
    ScriptedStream s;
    s.answers = {4};
    char buf[4];
    EXPECT_FALSE(s.ReadAt(-1, buf, 4));
    EXPECT_EQ(s.seeks, 0);
    s.valid = false;
    EXPECT_FALSE(s.ReadAt(0, buf, 4));
    EXPECT_EQ(s.seeks, 0);
    s.valid = true;
    // The script holds one answer, so this succeeds only if neither refused call used it up.
    EXPECT_TRUE(s.ReadAt(0, buf, 4));
    EXPECT_EQ(s.seeks, 1);
}

class FileStreamTest : public TempFolderTest {};

TEST_F(FileStreamTest, OpenNeverCreatesOrTruncates) {
    FileStream f;
    EXPECT_FALSE(f.Open(Path("missing").c_str(), false));
    EXPECT_FALSE(f.Open(Path("missing").c_str(), true));
    EXPECT_FALSE(Exists("missing"));
    EXPECT_FALSE(f.Open(nullptr, false));
    EXPECT_FALSE(f.Open("", false));
    EXPECT_FALSE(f.Open(dir_.c_str(), false));  // a folder is not a file
    EXPECT_FALSE(f.IsOpen());

    Put("data", "0123456789");
    ASSERT_TRUE(f.Open(Path("data").c_str(), true));
    EXPECT_EQ(f.Size(), 10);
    char c;
    // Lands at offset 0: an opened stream starts at the beginning, and Size did not move the
    // position.
    EXPECT_EQ(f.Write("ab", 2), 2);
    f.Close();
    EXPECT_EQ(Get("data"), "ab23456789");

    // Read-only streams refuse writes.
    ASSERT_TRUE(f.Open(Path("data").c_str(), false));
    EXPECT_EQ(f.Write("zz", 2), -1);
    // The refused write left the position at 0, so the first byte is read here.
    EXPECT_EQ(f.Read(&c, 1), 1);
    EXPECT_EQ(c, 'a');
    f.Close();
    EXPECT_EQ(Get("data"), "ab23456789");

    ASSERT_TRUE(f.Create(Path("data").c_str()));
    EXPECT_EQ(f.Size(), 0);
    f.Close();
    EXPECT_EQ(Get("data"), "");
}

TEST_F(FileStreamTest, ReadsAndWritesShareOnePosition) {
    Put("data", "0123456789");
    std::unique_ptr<FileStream> f(OpenFileStream(Path("data").c_str(), true));
    ASSERT_TRUE(f);
    char buf[16] = {};
    // From here the read covers offsets 2 to 4, the write replaces 5 and 6, and the last read
    // takes 7 to 9.
    ASSERT_TRUE(f->Seek(2));
    EXPECT_EQ(f->Read(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "234");
    EXPECT_EQ(f->Tell(), 5);
    EXPECT_EQ(f->Write("XY", 2), 2);  // lands where the read stopped
    EXPECT_EQ(f->Tell(), 7);
    EXPECT_EQ(f->Read(buf, 3), 3);  // and reading continues after it
    EXPECT_EQ(std::string(buf, 3), "789");
    // Size leaves the position where it was.
    ASSERT_TRUE(f->Seek(4));
    EXPECT_EQ(f->Size(), 10);
    EXPECT_EQ(f->Tell(), 4);
    EXPECT_TRUE(f->Flush());
    f.reset();
    EXPECT_EQ(Get("data"), "01234XY789");
}

TEST_F(FileStreamTest, ReadAtEndReturnsZeroAndAWriteThereAppends) {
    Put("data", "abc");
    std::unique_ptr<FileStream> f(OpenFileStream(Path("data").c_str(), true));
    ASSERT_TRUE(f);
    char buf[8];
    EXPECT_EQ(f->Read(buf, 8), 3);  // short count, not an error
    EXPECT_FALSE(f->IsGood());
    EXPECT_EQ(f->Read(buf, 1), 0);
    // Offset 3 is the end of the file, so not even one byte is left there. ReadAt needs the full
    // count, where Read would return a short one.
    EXPECT_FALSE(f->ReadAt(3, buf, 1));
    EXPECT_TRUE(f->ReadAt(1, buf, 2));
    EXPECT_EQ(std::string(buf, 2), "bc");
    // ReadAt left the shared position at 3, the end again, which is why the write below appends.
    EXPECT_EQ(f->Read(buf, 1), 0);
    EXPECT_EQ(f->Write("de", 2), 2);  // after a read that hit the end
    f.reset();
    EXPECT_EQ(Get("data"), "abcde");
}

TEST_F(FileStreamTest, ClosedStreamAndBadArgumentsAnswerErrors) {
    FileStream f;
    char buf[4];
    EXPECT_EQ(f.Size(), -1);
    EXPECT_EQ(f.Tell(), -1);
    EXPECT_FALSE(f.Seek(0));
    EXPECT_EQ(f.Read(buf, 1), -1);
    EXPECT_EQ(f.Write(buf, 1), -1);
    EXPECT_FALSE(f.Flush());
    EXPECT_FALSE(f.IsValid());

    ASSERT_TRUE(f.Create(Path("x").c_str()));
    EXPECT_TRUE(f.IsValid());
    // The stream is open by now, so these refusals come from the arguments alone.
    EXPECT_FALSE(f.Seek(-1));
    EXPECT_EQ(f.Read(nullptr, 1), -1);
    EXPECT_EQ(f.Read(buf, -1), -1);
    EXPECT_EQ(f.Write(nullptr, 1), -1);

    // The factory functions report failure as a null pointer, not as a stream that is closed.
    EXPECT_EQ(CreateFileStream(Path("no/such/folder/x").c_str()), nullptr);
    EXPECT_EQ(OpenFileStream(Path("nothing").c_str(), false), nullptr);
    std::string long_path = dir_ + "/" + std::string(1100, 'a');
    EXPECT_FALSE(f.Create(long_path.c_str()));
}

}  // namespace
