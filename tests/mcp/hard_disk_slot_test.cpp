// The hard-disk slot object that get_media_info, attach_hard_disk,
// detach_hard_disk and the load_media completion answer, and the sector
// read of a slot.

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "common/desktop_services.h"
#include "common/small_tmpfs.h"
#include "drive/folder_disk.h"
#include "drive/hard_disk_image.h"
#include "tools_fixture.h"

using nlohmann::json;

namespace {

class HardDiskSlotTest : public ToolsTest {
protected:
    // A sparse raw disk of `sectors` sectors whose sector 0 starts "KRV".
    std::string Disk(const std::string& name, uint64_t sectors) {
        const std::string path = Path(name);
        std::ofstream(path, std::ios::binary) << "KRV";
        EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(sectors * 512)), 0);
        return path;
    }
    // The guest renames README.TXT in the root directory (after the label)
    // of the folder disk at `slot`.
    void RenameReadmeToDoc(int slot) {
        FolderDisk* disk = emu_core->GetFolderDisk(slot);
        ASSERT_NE(disk, nullptr);
        const uint32_t root = 64 + 2 * disk->image->geometry.fatSectors;
        HardDiskImage* image = emu_core->GetIdeDrive(slot);
        std::vector<uint8_t> sector(512);
        ASSERT_TRUE(image->ReadSector(root, sector.data()));
        ASSERT_EQ(std::string(reinterpret_cast<char*>(sector.data()) + 32, 11), "README  TXT");
        std::memcpy(sector.data() + 40, "DOC", 3);
        ASSERT_TRUE(image->WriteSector(root, sector.data()));
    }
};

TEST_F(HardDiskSlotTest, QueuedAttachShowsUnderAtNextResetUntilTheReset) {
    const std::string disk = Disk("slot.hdd", 20480);
    // The built-in default disk is no medium loaded; a queued disk isn't yet.
    EXPECT_EQ(Call("get_media_info")["ready"], false);
    json queued = Call("attach_hard_disk", {{"id", 1}, {"file_path", disk}, {"write_protected", true}});
    EXPECT_EQ(queued, json::parse(R"({"id":1,"attached":false,"source":"image","success":true,
      "at_next_reset":{"attached":true,"file_path":")" +
                                  disk + R"(","write_protected":true}})"));
    json listed = queued;
    listed.erase("success");
    EXPECT_EQ(Call("get_media_info")["hard_disks"][1], listed);

    EXPECT_EQ(Call("get_media_info")["ready"], false);
    ASSERT_TRUE(emu_power_on());
    EXPECT_EQ(Call("get_media_info")["ready"], true);
    EXPECT_EQ(Call("debug_get_status")["media_ready"], true);
    json slot = Call("get_media_info")["hard_disks"][1];
    EXPECT_EQ(slot["attached"], true) << slot;
    EXPECT_EQ(slot["file_path"], disk);
    EXPECT_EQ(slot["blocks"], 20480);
    EXPECT_EQ(slot["size_mb"], 10.0);
    EXPECT_EQ(slot["write_protected"], true);
    EXPECT_EQ(slot["unwritten_blocks"], 0);
    EXPECT_EQ(slot["position"], "primary slave");
    EXPECT_EQ(slot["source"], "image");
    EXPECT_FALSE(slot.contains("at_next_reset"));
    EXPECT_FALSE(slot.contains("cdrom_drive"));
    ASSERT_TRUE(slot.contains("geometry")) << slot;
    EXPECT_EQ(slot["bios_translation"], slot["geometry"]["cylinders"].get<int>() > 1024 ? "LBA" : "NONE");

    // A queued detach keeps the disk in view until the reset.
    json detached = Call("detach_hard_disk", {{"id", 1}});
    EXPECT_EQ(detached["attached"], true) << detached;
    EXPECT_EQ(detached["at_next_reset"]["attached"], false) << detached;
    EXPECT_EQ(detached["at_next_reset"]["file_path"], "") << detached;

    // Empty slots: only id and attached, and the CD-ROM drive's position says so.
    emu_core->pending_config.cdrom_drive = 3;
    json info = Call("get_media_info");
    EXPECT_EQ(info["hard_disks"][3], json::parse(R"({"id":3,"attached":false})"));
    EXPECT_EQ(info["hard_disks"][2], json::parse(R"({"id":2,"attached":false,"cdrom_drive":true})"));
}

// A file this user can't write attaches protected, and the answer says so
// while the attach waits for the reset, not only after it. Root writes any
// file, so the call runs with the file-system identity of "nobody".
TEST_F(HardDiskSlotTest, AnUnwritableFileAttachesProtected) {
    const std::string disk = Disk("mine.hdd", 2048);
    ASSERT_EQ(::chmod(disk.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(Path("").c_str(), 0755), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ::setfsuid(65534);
        if (::setfsuid(-1) != 65534) GTEST_SKIP() << "no file-system identity to take";
    }
    json queued = Call("attach_hard_disk", {{"id", 1}, {"file_path", disk}});
    if (root) ::setfsuid(0);
    ASSERT_EQ(queued.value("success", false), true) << queued;
    EXPECT_EQ(queued["at_next_reset"]["write_protected"], true) << queued;

    ASSERT_TRUE(emu_power_on());
    json slot = Call("get_media_info")["hard_disks"][1];
    EXPECT_EQ(slot["attached"], true) << slot;
    EXPECT_EQ(slot["write_protected"], true) << slot;
}

TEST_F(HardDiskSlotTest, SectorReadsAnswerIdLbaAndData) {
    const std::string disk = Disk("read.hdd", 1000);
    ASSERT_EQ(Call("attach_hard_disk", {{"id", 0}, {"file_path", disk}}).value("success", false), true);
    ASSERT_TRUE(emu_power_on());
    json first = Call("read_hard_disk_sector", {{"id", 0}, {"lba", 0}});
    ASSERT_EQ(first.size(), 3u) << first;
    EXPECT_EQ(first["id"], 0);
    EXPECT_EQ(first["lba"], 0);
    EXPECT_EQ(first["data"].get<std::string>().size(), 1535u);
    EXPECT_EQ(first["data"].get<std::string>().substr(0, 9), "4B 52 56 ");
    EXPECT_EQ(Call("read_hard_disk_sector", {{"id", 0}, {"lba", 999}})["lba"], 999);
    struct Case {
        json args;
        const char* error;
    } cases[] = {
        {{{"id", 0}, {"lba", 1000}}, "lba must be 0-999"},
        {{{"id", 0}, {"lba", -1}}, "lba must be 0-999"},
        {{{"id", 1}, {"lba", 0}}, "No hard disk on ID 1"},
        {{{"id", 4}, {"lba", 0}}, "id must be 0-3"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Call("read_hard_disk_sector", c.args), json::object({{"error", c.error}})) << c.args;
    }
}

TEST_F(HardDiskSlotTest, LoadMediaOfAHardDiskAnswersItsSlot) {
    const std::string disk = Disk("game.hdd", 20480);
    Queue("load_media", {{"file_path", disk}});
    mcp_update();
    mcp_update();
    json loaded = TakeAnswer();
    ASSERT_EQ(loaded.value("success", false), true) << loaded;
    EXPECT_EQ(loaded["id"], 0);
    EXPECT_EQ(loaded["source"], "image");
    // The running machine takes the disk at its next reset.
    EXPECT_EQ(loaded["at_next_reset"]["file_path"], disk) << loaded;
}

// The image file went away under an attached disk: the flush fails instead
// of writing into a file nobody finds, the changes stay in memory, and the
// answer says how to keep them; save_hard_disk then keeps them.
TEST_F(HardDiskSlotTest, FlushAfterTheImageIsGoneFailsAndSaysHowToKeepTheChanges) {
    const std::string disk = Disk("gone.hdd", 1000);
    ASSERT_EQ(Call("attach_hard_disk", {{"id", 0}, {"file_path", disk}}).value("success", false), true);
    ASSERT_TRUE(emu_power_on());
    HardDiskImage* image = emu_core->GetIdeDrive(0);
    ASSERT_NE(image, nullptr);
    const std::vector<uint8_t> guest(512, 0x5C);
    ASSERT_TRUE(image->WriteSector(9, guest.data()));
    ASSERT_EQ(::unlink(disk.c_str()), 0);

    json flushed = Call("flush_hard_disks");
    ASSERT_TRUE(flushed.contains("error")) << flushed;
    const std::string error = flushed["error"];
    EXPECT_NE(error.find("they stay in memory"), std::string::npos) << error;
    EXPECT_NE(error.find(disk + " was removed or replaced"), std::string::npos) << error;
    EXPECT_NE(error.find("save_hard_disk"), std::string::npos) << error;
    EXPECT_FALSE(std::filesystem::exists(disk));
    EXPECT_EQ(Call("get_media_info")["hard_disks"][0]["unwritten_blocks"], 1);

    const std::string kept = Path("kept.hdd");
    ASSERT_EQ(Call("save_hard_disk", {{"id", 0}, {"file_path", kept}}).value("success", false), true);
    std::ifstream in(kept, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 1000u * 512);
    EXPECT_EQ(std::string(bytes.data(), 3), "KRV");
    EXPECT_EQ(std::string(bytes.data() + 9 * 512, 512), std::string(512, '\x5C'));
    // Until then the machine keeps the disk rather than drop the changes.
    EXPECT_FALSE(emu_harddisk_detach(0));
    // At the program's end they go with the machine: the end says so, and
    // the program ends with a failure. A machine with nothing left to write
    // ends cleanly.
    EXPECT_FALSE(emu_destroy());
    InstallDesktopServices();
    ASSERT_TRUE(emu_init());
    EXPECT_TRUE(emu_destroy());
}

// A folder disk saved while DOS was writing to it: the copy is read back and
// a copy that is no FAT volume any more says so in `warning`.
TEST_F(HardDiskSlotTest, SavingAFolderDiskWarnsWhenTheCopyIsNoVolume) {
    const std::string folder = Path("live");
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/README.TXT") << "hello";
    ASSERT_EQ(Call("attach_hard_disk", {{"id", 0}, {"file_path", folder}}).value("success", false), true);
    ASSERT_TRUE(emu_power_on());
    json saved = Call("save_hard_disk", {{"id", 0}, {"file_path", Path("whole.img")}});
    ASSERT_EQ(saved.value("success", false), true) << saved;
    EXPECT_FALSE(saved.contains("warning")) << saved;

    // Half-way through a write: the partition table and boot sector gone.
    HardDiskImage* image = emu_core->GetIdeDrive(0);
    ASSERT_NE(image, nullptr);
    const std::vector<uint8_t> torn(512, 0);
    for (uint32_t sector = 0; sector < 64; ++sector) ASSERT_TRUE(image->WriteSector(sector, torn.data()));
    const std::string broken = Path("torn.img");
    saved = Call("save_hard_disk", {{"id", 0}, {"file_path", broken}});
    ASSERT_EQ(saved.value("success", false), true) << saved;
    EXPECT_EQ(saved["warning"], "The saved copy of the folder disk does not read back as a FAT volume: " + broken);
}

// A folder attached as a hard disk: the guest's rename reaches the folder
// when the detach takes effect, and a path that is neither a folder disk
// nor an image says why.
TEST_F(HardDiskSlotTest, AFolderDiskWritesItsChangesBackWhenDetached) {
    const std::string folder = Path("game");
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/README.TXT") << "hello";
    json attached = Call("attach_hard_disk", {{"id", 0}, {"file_path", folder}});
    ASSERT_EQ(attached.value("success", false), true) << attached;
    EXPECT_EQ(attached["left_out"], 0);
    // Queued for an empty slot, a folder is a folder disk already.
    const std::string second = Path("second");
    std::filesystem::create_directories(second);
    ASSERT_EQ(Call("attach_hard_disk", {{"id", 1}, {"file_path", second}}).value("success", false), true);
    json queued = Call("get_media_info")["hard_disks"][1];
    EXPECT_EQ(queued["attached"], false) << queued;
    EXPECT_EQ(queued["source"], "folder") << queued;
    EXPECT_EQ(queued["source_path"], second) << queued;
    ASSERT_TRUE(emu_power_on());
    json slot = Call("get_media_info")["hard_disks"][0];
    EXPECT_EQ(slot["source"], "folder") << slot;
    EXPECT_EQ(slot["blocks"], 132048) << slot;

    ASSERT_NO_FATAL_FAILURE(RenameReadmeToDoc(0));
    ASSERT_EQ(Call("flush_hard_disks").value("success", false), true);

    // Powered: the detach waits for the reset, which ends the session.
    json detached = Call("detach_hard_disk", {{"id", 0}});
    EXPECT_EQ(detached["at_next_reset"]["attached"], false) << detached;
    EXPECT_TRUE(std::filesystem::exists(folder + "/README.TXT"));
    ASSERT_TRUE(emu_power_on());
    EXPECT_TRUE(std::filesystem::exists(folder + "/README.DOC"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/README.TXT"));

    // Switched off, a detach ends the session at once and says what it did.
    emu_power_off();
    ASSERT_EQ(Call("attach_hard_disk", {{"id", 1}, {"file_path", folder}}).value("success", false), true);
    json now = Call("detach_hard_disk", {{"id", 1}});
    EXPECT_EQ(now.value("success", false), true) << now;
    EXPECT_EQ(now["write_back"]["written_back"], true) << now;
    EXPECT_EQ(now["write_back"]["files_written"], 0) << now;

    const std::string zip = Path("broken.zip");
    std::ofstream(zip) << "not a zip";
    EXPECT_EQ(Call("attach_hard_disk", {{"id", 1}, {"file_path", zip}}),
              json::object({{"error", "Failed to make a hard disk from this folder or ZIP: Unable to unpack " + zip}}));
}

// A folder that can't be written attaches protected, says where its
// changes go, and the detach's report says where they went.
TEST_F(HardDiskSlotTest, AReadOnlyFolderAttachesProtectedAndItsChangesGoToTheSaveFolder) {
    const std::string folder = Path("readonly");
    SmallTmpfs fs(folder, 1 << 20);
    ASSERT_TRUE(fs.Mounted());
    std::ofstream(folder + "/README.TXT") << "hello";
    ASSERT_TRUE(fs.Remount(1 << 20, true));
    emu_power_off();
    ASSERT_EQ(Call("attach_hard_disk", {{"id", 0}, {"file_path", folder}}).value("success", false), true);
    json slot = Call("get_media_info")["hard_disks"][0];
    EXPECT_EQ(slot["write_protected"], true) << slot;
    const std::string saves = slot.value("changes_go_to", std::string());
    EXPECT_EQ(saves.substr(saves.size() >= 6 ? saves.size() - 6 : 0), "/Saves") << slot;
    ASSERT_NO_FATAL_FAILURE(RenameReadmeToDoc(0));
    json now = Call("detach_hard_disk", {{"id", 0}});
    EXPECT_EQ(now["write_back"]["written_back"], true) << now;
    EXPECT_EQ(now["write_back"]["written_to"], saves) << now;
    EXPECT_TRUE(std::filesystem::exists(saves + "/README.DOC"));
    EXPECT_TRUE(std::filesystem::exists(folder + "/README.TXT"));
}

}  // namespace
