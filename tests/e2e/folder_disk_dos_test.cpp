// FreeDOS from the shared boot floppy with a host folder as C:. The guest
// creates, writes, renames and deletes files and makes a folder with DOS's
// own commands; when the disk is detached, and separately when the machine
// simply goes away, the folder holds exactly those changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/boot_machine.h"
#include "disk_tools.h"
#include "dos_prompt.h"
#include "drive/folder_disk.h"
#include "machine/korvane_core.h"

namespace {

const char kFreeDosImage[] = KORVANE_SHARED_DIR "/fixtures/freedos/freedos-boot-1440k.img";
constexpr int kPromptFrames = 900;
constexpr int kCommandFrames = 600;

void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether a screen row reads exactly `text` (trailing blanks aside).
bool HasRow(const std::string& screen, const std::string& text) {
    std::istringstream in(screen);
    std::string row;
    while (std::getline(in, row)) {
        while (!row.empty() && (row.back() == ' ' || row.back() == '\r')) row.pop_back();
        if (row == text) return true;
    }
    return false;
}

// Every file below `folder` as "relative path=contents", folders as "path/".
std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
        std::string rel = std::filesystem::relative(e.path(), folder).string();
        out.push_back(e.is_directory() ? rel + "/" : rel + "=" + Get(e.path().string()));
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(FolderDiskDos, TheGuestsFileOperationsReachTheFolder) {
    std::vector<uint8_t> floppy = ReadWholeFile(kFreeDosImage);
    ASSERT_EQ(floppy.size(), 1474560u) << kFreeDosImage;
    for (bool detach : {true, false}) {
        SCOPED_TRACE(detach ? "detached" : "the machine goes away");
        TempFolder tmp;
        ASSERT_FALSE(tmp.path().empty());
        const std::string game = tmp.path() + "/game";
        std::filesystem::create_directories(game + "/DATA");
        Put(game + "/OLD.TXT", "old text\r\n");
        Put(game + "/GONE.TXT", "bye\r\n");
        Put(game + "/DATA/KEEP.DAT", std::string(3000, 'k'));
        {
            BootMachine m;
            m.fast_drives = true;
            ASSERT_TRUE(m.Start(2, -1, &floppy));
            std::string error;
            FolderDisk* disk = FolderDisk::OpenGameDisk(game, tmp.path() + "/saves", tmp.path() + "/unpack", error);
            ASSERT_NE(disk, nullptr) << error;
            // The disk joins at the next power-on, which also puts it in the CMOS.
            ASSERT_TRUE(m.core().AttachFolderDisk(0, disk));
            m.core().PowerOn();
            ASSERT_GT(m.RunUntil([&] { return Contains(m.Screen(), "A:\\>"); }, kPromptFrames), 0)
                << m.DebugConsole() << "\n"
                << m.Screen();
            const char* const commands[] = {"C:",           "ECHO HELLO>NEW.TXT", "REN OLD.TXT RENAMED.TXT",
                                            "DEL GONE.TXT", "MD NEWDIR",          "COPY NEW.TXT NEWDIR\\INNER.TXT",
                                            "ECHO FIN1"};
            for (const char* c : commands) Type(m, std::string(c) + "\n");
            ASSERT_GT(m.RunUntil([&] { return HasRow(m.Screen(), "fin1"); }, kCommandFrames), 0) << m.Screen();
            EXPECT_FALSE(Contains(m.Screen(), "rror")) << m.Screen();
            // Nothing reaches the folder while the session runs.
            EXPECT_TRUE(std::filesystem::exists(game + "/GONE.TXT"));
            if (detach) {
                ASSERT_TRUE(m.core().DetachHardDisk(0));
                std::unique_ptr<WriteBackReport> report(m.core().TakeWriteBackReport(0));
                ASSERT_NE(report, nullptr);
                EXPECT_EQ(report->writtenBack, 1);
                EXPECT_EQ(report->errors, 0);
                EXPECT_EQ(report->filesWritten, 3u);  // NEW.TXT, RENAMED.TXT, NEWDIR\INNER.TXT
                EXPECT_EQ(report->filesDeleted, 2u);  // OLD.TXT, GONE.TXT
                EXPECT_EQ(report->foldersChanged, 1u);
            }
        }
        const std::vector<std::string> want = {"DATA/",
                                               "DATA/KEEP.DAT=" + std::string(3000, 'k'),
                                               "NEW.TXT=hello\r\n",
                                               "NEWDIR/",
                                               "NEWDIR/INNER.TXT=hello\r\n",
                                               "RENAMED.TXT=old text\r\n"};
        EXPECT_EQ(Tree(game), want);
    }
}

}  // namespace
