// The built program against hostile paths, kills and file limits: named
// pipes given as media or states, a guest write that must reach the image
// file without any flush being asked for, kills while an image is saved and
// a save that runs into a file-size limit.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/temp_folder.h"
#include "common/mcp_program.h"

using nlohmann::json;

namespace {

class ProgramFiles : public TempFolderTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(std::string(KORVANE_BINARY_DIR) + "/bin/korvane"))
            << "build the korvane program first";
        TempFolderTest::SetUp();
    }

    // A sparse raw disk of `bytes` bytes; `sector0`, when given, is its
    // first sector.
    std::string Disk(const std::string& name, uint64_t bytes, const std::vector<uint8_t>& sector0 = {}) {
        const std::string path = Path(name);
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(sector0.data()), static_cast<std::streamsize>(sector0.size()));
        out.close();
        EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(bytes)), 0);
        return path;
    }

    // Names in the scratch folder that begin with `prefix`.
    std::vector<std::string> EntriesStartingWith(const std::string& prefix) const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            std::string name = e.path().filename().string();
            if (name.rfind(prefix, 0) == 0) names.push_back(name);
        }
        return names;
    }
};

bool IsError(const json& answer) { return answer.is_object() && answer.contains("error"); }

// A boot sector that writes 512 bytes of 'K' to LBA 7 of the boot disk
// through the firmware's disk service (cylinder 0, head 0, sector 8), then
// stops in a loop: the guest's own write.
std::vector<uint8_t> WritingBootSector() {
    std::vector<uint8_t> code = {
        0xFA,              // cli
        0x31, 0xC0,        // xor ax,ax
        0x8E, 0xD8,        // mov ds,ax
        0x8E, 0xC0,        // mov es,ax
        0x8E, 0xD0,        // mov ss,ax
        0xBC, 0x00, 0x7C,  // mov sp,7C00h
        0xFB,              // sti
        0xFC,              // cld
        0xBF, 0x00, 0x06,  // mov di,0600h
        0xB9, 0x00, 0x02,  // mov cx,512
        0xB0, 0x4B,        // mov al,'K'
        0xF3, 0xAA,        // rep stosb
        0xB8, 0x01, 0x03,  // mov ax,0301h: write one sector
        0xBB, 0x00, 0x06,  // mov bx,0600h
        0xB9, 0x08, 0x00,  // mov cx,0008h: cylinder 0, sector 8
        0xB6, 0x00,        // mov dh,0 (dl: the boot drive)
        0xCD, 0x13,        // int 13h
        0xEB, 0xFE,        // jmp $
    };
    code.resize(512, 0);
    code[510] = 0x55;
    code[511] = 0xAA;
    return code;
}

// Every file the program opens to read media or a state is refused at once
// when it is a named pipe, and the program goes on answering.
TEST_F(ProgramFiles, NamedPipesAreRefusedAtOnce) {
    for (const char* name : {"p.state", "p.img", "p.hdd"}) ASSERT_EQ(mkfifo(Path(name).c_str(), 0600), 0);
    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {"--model", "486dx2_66"}));
    struct Case {
        const char* tool;
        json arguments;
    } cases[] = {
        {"load_state", {{"file_path", Path("p.state")}}},
        {"insert_floppy", {{"drive", 0}, {"file_path", Path("p.img")}}},
        {"attach_hard_disk", {{"id", 1}, {"file_path", Path("p.hdd")}}},
        {"load_media", {{"file_path", Path("p.img")}}},
        {"load_media", {{"file_path", Path("p.hdd")}}},
    };
    for (const Case& c : cases) {
        json answer = p.Call(c.tool, c.arguments);
        ASSERT_FALSE(answer.is_null()) << c.tool << " " << c.arguments << " blocked the program";
        EXPECT_TRUE(IsError(answer) || answer.value("success", true) == false) << c.tool << " " << answer;
    }
    json status = p.Call("debug_get_status", json::object());
    EXPECT_EQ(status["powered_on"], true) << status;
}

// The guest writes a sector and the machine then stands still (stopped in
// the debugger, so no frame ever counts as idle): within the 5 seconds of
// host time that a change may wait, the sector reaches the image file, so a
// kill -9 after that loses nothing.
TEST_F(ProgramFiles, AGuestWriteReachesTheImageWithoutAFlush) {
    const std::string disk = Disk("boot.hdd", 8 << 20, WritingBootSector());
    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {"--model", "486dx2_66"}));
    ASSERT_EQ(p.Call("attach_hard_disk", {{"id", 0}, {"file_path", disk}}).value("success", false), true);
    ASSERT_FALSE(p.Call("debug_reset", {{"boot", "hard_disk"}}).is_null());
    const std::string written = "4B 4B 4B 4B";
    bool seen = false;
    for (int frames = 0; frames < 3000 && !seen; frames += 10) {
        ASSERT_FALSE(p.Call("debug_step_frame", {{"frames", 10}}).is_null());
        json sector = p.Call("read_hard_disk_sector", {{"id", 0}, {"lba", 7}});
        seen = sector.contains("data") && sector["data"].get<std::string>().rfind(written, 0) == 0;
    }
    ASSERT_TRUE(seen) << "the guest never wrote LBA 7";

    // Polled with a generous bound; the program itself keeps to 5 seconds.
    auto in_file = [&] {
        std::ifstream in(disk, std::ios::binary);
        in.seekg(7 * 512);
        std::string bytes(512, '\0');
        in.read(bytes.data(), 512);
        return in && bytes == std::string(512, 'K');
    };
    bool reached = false;
    for (int i = 0; i < 600 && !(reached = in_file()); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(reached) << "the write stayed in memory";
    p.Kill();
    EXPECT_TRUE(in_file());
}

// save_hard_disk writes under a temporary name and gives the image its name
// only when whole: a kill -9 while it writes leaves nothing under the name,
// and saving again to that name then works.
TEST_F(ProgramFiles, KillDuringSaveHardDiskLeavesNoFileUnderTheName) {
    const std::string disk = Disk("big.hdd", uint64_t(768) << 20);
    const std::string target = Path("saved.hdd");
    {
        StdioProgram p;
        ASSERT_TRUE(p.Start(dir_, {"--model", "486dx2_66"}));
        ASSERT_EQ(p.Call("attach_hard_disk", {{"id", 0}, {"file_path", disk}}).value("success", false), true);
        ASSERT_FALSE(p.Call("debug_reset", json::object()).is_null());
        p.Request("save_hard_disk", {{"id", 0}, {"file_path", target}});
        // The kill comes as soon as anything of the new image exists.
        bool started = false;
        for (int i = 0; i < 20000 && !(started = !EntriesStartingWith("saved.hdd").empty()); ++i) usleep(1000);
        p.Kill();
        ASSERT_TRUE(started) << "the save never began";
    }
    EXPECT_FALSE(std::filesystem::exists(target));

    StdioProgram again;
    ASSERT_TRUE(again.Start(dir_, {"--model", "486dx2_66"}));
    const std::string small = Disk("small.hdd", 8 << 20, WritingBootSector());
    ASSERT_EQ(again.Call("attach_hard_disk", {{"id", 0}, {"file_path", small}}).value("success", false), true);
    ASSERT_FALSE(again.Call("debug_reset", json::object()).is_null());
    json saved = again.Call("save_hard_disk", {{"id", 0}, {"file_path", target}});
    EXPECT_EQ(saved.value("success", false), true) << saved;
    EXPECT_EQ(std::filesystem::file_size(target), 8u << 20);
    json twice = again.Call("save_hard_disk", {{"id", 0}, {"file_path", target}});
    EXPECT_TRUE(IsError(twice)) << twice;
}

// Past a file-size limit (ulimit -f) a save fails like a full disk: the
// program reports it, keeps running and leaves no temporary behind.
TEST_F(ProgramFiles, AFileSizeLimitFailsTheSaveInsteadOfKillingTheProgram) {
    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {"--model", "486dx2_66"}, 1 << 20));
    json saved = p.Call("save_state", {{"file_path", Path("limited.state")}});
    EXPECT_TRUE(IsError(saved) || saved.value("success", true) == false) << saved;
    json status = p.Call("debug_get_status", json::object());
    EXPECT_EQ(status["powered_on"], true) << "the program did not survive the limit";
    EXPECT_TRUE(EntriesStartingWith("limited.state").empty());
}

}  // namespace
