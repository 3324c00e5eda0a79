// The device inspection tools over --mcp-stdio after FreeDOS boots from the
// shared floppy on the 486DX2-66 with a FAT16 hard disk at position 0 and no
// CD-ROM drive: the answers show the state DOS and the firmware left behind.
// Values that depend on the firmware are pinned once, each with its reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "common/mcp_program.h"
#include "disk_tools.h"

using nlohmann::json;

namespace {

const char kFreeDosImage[] = KORVANE_SHARED_DIR "/fixtures/freedos/freedos-boot-1440k.img";
constexpr int kStepFrames = 10;
constexpr int kPromptFrames = 900;

bool PromptShows(StdioProgram& p) {
    json screen = p.Call("get_text_screen", json::object());
    if (!screen.contains("lines")) return false;
    for (const json& line : screen["lines"]) {
        if (line.get<std::string>().rfind("A:\\>", 0) == 0) return true;
    }
    return false;
}

TEST(FreeDosDeviceState, FreeDosLeavesTheDevicesAsExpected) {
    TempFolder home;
    ASSERT_FALSE(home.path().empty());
    const std::string floppy = home.path() + "/freedos.img";
    std::error_code ec;
    std::filesystem::copy_file(kFreeDosImage, floppy, ec);
    ASSERT_FALSE(ec) << "the FreeDOS fixture is missing: " << kFreeDosImage;
    ASSERT_TRUE(WriteScratchSettings(home.path(), "[Machine]\nDriveTiming = 1\n"));
    FatDisk disk;
    ASSERT_TRUE(disk.Create(home.path() + "/c.hdd", {{"HELLO.TXT", {'h', 'i'}}})) << disk.error;

    StdioProgram p;
    ASSERT_TRUE(p.Start(home.path(), {"--model", "486dx2_66", "--cdrom", "none", floppy}));
    json attached = p.Call("attach_hard_disk", {{"id", 0}, {"file_path", disk.path()}});
    ASSERT_EQ(attached.value("success", false), true) << attached;
    ASSERT_FALSE(p.Call("debug_reset", json::object()).is_null());  // the disk comes in at the reset
    bool prompt = false;
    for (int frames = 0; frames < kPromptFrames && !prompt; frames += kStepFrames) {
        json step = p.Call("debug_step_frame", {{"frames", kStepFrames}});
        ASSERT_GT(step.value("frames", 0), 0) << step;
        prompt = PromptShows(p);
    }
    ASSERT_TRUE(prompt) << p.Call("get_text_screen", json::object());

    // The AT layout: master at 08h, slave at 70h, timer, keyboard and cascade open.
    const json pic = p.Call("get_pic_status", json::object());
    EXPECT_EQ(pic["master"]["vector_base"], "08") << pic;
    EXPECT_EQ(pic["slave"]["vector_base"], "70") << pic;
    for (int irq : {0, 1, 2}) EXPECT_EQ(pic["irqs"][irq]["masked"], false) << "IRQ " << irq << "\n" << pic;

    // The firmware's 18.2 Hz tick dividing by 65,536. Pinned: SeaBIOS sets
    // counter 0 up as a rate generator (control word 34h, mode 2) where IBM's
    // BIOS used a square wave (mode 3); FreeDOS leaves it alone.
    const json pit = p.Call("get_pit_status", json::object());
    const json& timer = pit["counters"][0];
    EXPECT_EQ(timer["mode"], 2) << pit;
    EXPECT_EQ(timer["reload"], "0000") << pit;

    // The clock's divider runs with the 1,024 Hz rate the firmware programs (status A 26h).
    const json rtc = p.Call("get_rtc_status", json::object());
    EXPECT_EQ(rtc["divider_running"], true) << rtc;
    EXPECT_EQ(rtc["periodic_hz"], 1024.0) << rtc;

    // DMA channel 2 as the last floppy read left it: a transfer to memory
    // that ran to its terminal count, so the channel masked itself.
    const json dma = p.Call("get_dma_status", json::object());
    ASSERT_TRUE(dma.contains("channels")) << dma;
    const json& ch2 = dma["channels"][2];
    EXPECT_EQ(ch2["device"], "FLOPPY");
    EXPECT_EQ(ch2["direction"], "I/O>MEM") << ch2;
    EXPECT_EQ(ch2["current_count"], "FFFF") << ch2;  // the count runs past zero at the terminal count
    EXPECT_EQ(ch2["masked"], true) << ch2;

    // The floppy controller waits for a command after its last READ DATA;
    // the result bytes it still holds report the sector ID it stopped at.
    // Pinned: the last sectors DOS read lie on cylinder 0, so drive 0's
    // present cylinder number is 0.
    const json fdc = p.Call("get_fdc_status", json::object());
    EXPECT_EQ(fdc["phase"], "COMMAND") << fdc;
    EXPECT_EQ(fdc["command"], "READ DATA") << fdc;
    EXPECT_EQ(fdc["rate"], "500 KBPS") << fdc;  // a 1.44 MB disk
    EXPECT_EQ(fdc["selected_drive"], 0) << fdc;
    EXPECT_EQ(fdc["pcn"], json::parse("[0,0,0,0]")) << fdc;
    ASSERT_EQ(fdc["results"].size(), 7u) << fdc;
    auto hex2 = [](int v) {
        char text[4];
        std::snprintf(text, sizeof(text), "%02X", v);
        return std::string(text);
    };
    EXPECT_EQ(fdc["results"][3], hex2(fdc["cylinder"].get<int>())) << fdc;
    EXPECT_EQ(fdc["results"][4], hex2(fdc["head"].get<int>())) << fdc;
    EXPECT_EQ(fdc["results"][5], hex2(fdc["sector"].get<int>())) << fdc;

    // IDE: the disk at position 0 with the geometry the image was made with;
    // the secondary channel holds nothing.
    const json ide = p.Call("get_ide_status", json::object());
    ASSERT_EQ(ide["channels"].size(), 2u) << ide;
    ASSERT_EQ(ide["channels"][0]["disks"].size(), 1u) << ide;
    const json& c = ide["channels"][0]["disks"][0];
    EXPECT_EQ(c["id"], 0);
    EXPECT_EQ(c["current_geometry"]["heads"], FatDisk::kHeads) << c;
    EXPECT_EQ(c["current_geometry"]["sectors"], FatDisk::kSectorsPerTrack) << c;
    EXPECT_EQ(c["current_geometry"]["cylinders"], FatDisk::kCylinders) << c;
    EXPECT_EQ(ide["channels"][1]["disks"], json::array()) << ide;

    // Real mode: the IDT is the vector table. The timer vector is named by
    // the controller's base; INT 21h points into DOS in conventional memory,
    // not into the firmware's F000 segment.
    const json ivt = p.Call("get_i386_descriptors", {{"table", "idt"}, {"start", 8}, {"count", 26}});
    EXPECT_EQ(ivt["format"], "real_mode_ivt") << ivt;
    EXPECT_EQ(ivt["entry_count"], 256) << ivt;
    ASSERT_EQ(ivt["entries"].size(), 26u) << ivt;
    EXPECT_EQ(ivt["entries"][0]["vector_name"], "IRQ0") << ivt;
    const json& dos = ivt["entries"][0x21 - 8];
    EXPECT_EQ(dos["vector_name"], "DOS") << dos;
    const unsigned dos_segment = std::stoul(dos["target"].get<std::string>().substr(0, 4), nullptr, 16);
    EXPECT_LT(dos_segment, 0xA000u) << dos;
    EXPECT_GT(dos_segment, 0x0050u) << dos;
    EXPECT_EQ(
        p.Call("get_page_directory", json::object()),
        json::parse(R"({"cr3":"00000000","note":"Paging is off: linear addresses are physical","paging":false})"));

    // The same answers a second time: nothing was disturbed.
    EXPECT_EQ(p.Call("get_fdc_status", json::object()), fdc);
    EXPECT_EQ(p.Call("get_ide_status", json::object()), ide);
    EXPECT_EQ(p.Call("get_pic_status", json::object()), pic);
}

}  // namespace
