// Discs given on the command line of the headless program: a playlist with
// --cd swaps through the tray like one loaded by the tools, and a CHD loads
// and reads the same sectors as the ISO it holds.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/temp_folder.h"
#include "common/chd_writer.h"
#include "common/mcp_program.h"

using nlohmann::json;

namespace {

// A one-track disc of `sectors` user sectors; sector 16 has the ISO
// signature, the others a pattern of `seed`.
std::vector<uint8_t> DiscBytes(uint32_t sectors, uint8_t seed) {
    std::vector<uint8_t> bytes(size_t(sectors) * 2048);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * seed + i / 2048);
    bytes[16 * 2048] = 1;
    std::memcpy(&bytes[16 * 2048 + 1], "CD001", 5);
    return bytes;
}

void PutBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

uint32_t DiscCrc(const std::vector<uint8_t>& bytes) {
    uint32_t crc = 0;
    for (size_t s = 1; s <= 64 && (s + 1) * 2048 <= bytes.size(); ++s) crc = crc32(crc, &bytes[s * 2048], 2048);
    return crc;
}

// The disc of the command line loads as a media job: its record, once the
// job has finished (polled with a generous bound).
json MediaInfoWhenReady(StdioProgram& p) {
    json info;
    for (int i = 0; i < 3000; ++i) {
        info = p.Call("get_media_info", json::object());
        if (info.value("ready", false) || info.is_null()) break;
        usleep(10000);
    }
    return info;
}

class CdCommandLine : public TempFolderTest {};

TEST_F(CdCommandLine, APlaylistSwapsDiscsThroughTheTray) {
    const std::vector<uint8_t> one = DiscBytes(100, 3), two = DiscBytes(120, 5);
    PutBytes(dir_ + "/one.iso", one);
    PutBytes(dir_ + "/two.iso", two);
    std::ofstream(dir_ + "/discs.m3u") << "one.iso\ntwo.iso|Disc Two\n";
    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {"--model", "486dx2_66", "--cd", dir_ + "/discs.m3u"}));
    json info = MediaInfoWhenReady(p);
    EXPECT_EQ(info.value("file_path", ""), dir_ + "/one.iso") << info;
    EXPECT_EQ(info.value("crc", 0u), DiscCrc(one)) << info;
    EXPECT_EQ(p.Call("get_cdrom_status", json::object())["playlist"]["discs"].size(), 2u);
    EXPECT_EQ(p.Call("cdrom_tray", {{"action", "eject"}}), json::object({{"success", true}}));
    // The load runs as a job: its answer comes once the disc is in.
    json inserted = p.Call("cdrom_tray", {{"action", "insert"}, {"index", 1}});
    EXPECT_EQ(inserted.value("success", false), true) << inserted;
    info = p.Call("get_media_info", json::object());
    EXPECT_EQ(info.value("file_path", ""), dir_ + "/two.iso") << info << inserted;
    EXPECT_EQ(info.value("crc", 0u), DiscCrc(two)) << info;
    p.Stop();
}

TEST_F(CdCommandLine, AChdReadsTheSectorsOfItsDisc) {
    const std::vector<uint8_t> iso = DiscBytes(80, 7);
    // The same user data as MODE1 (2048-byte) frames of a CHD.
    std::vector<uint8_t> chd = chd_writer::MakeChd(
        8 * 2448, 10, {"TRACK:1 TYPE:MODE1 SUBTYPE:NONE FRAMES:80 PREGAP:0 PGTYPE:MODE1 PGSUB:RW POSTGAP:0"}, 0);
    const size_t first = (chd.size() + 8 * 2448 - 1) / (8 * 2448);
    chd.resize((first + 10) * 8 * 2448, 0);
    for (uint32_t h = 0; h < 10; ++h) chd_writer::Be(chd, 124 + h * 4, first + h, 4);
    for (uint32_t f = 0; f < 80; ++f) std::memcpy(&chd[first * 8 * 2448 + f * 2448], &iso[f * 2048], 2048);
    PutBytes(dir_ + "/disc.chd", chd);
    StdioProgram p;
    ASSERT_TRUE(p.Start(dir_, {"--model", "486dx2_66", "--cd", dir_ + "/disc.chd"}));
    json info = MediaInfoWhenReady(p);
    EXPECT_EQ(info.value("ready", false), true) << info;
    EXPECT_EQ(info.value("crc", 0u), DiscCrc(iso)) << info;
    json tracks = p.Call("list_cdrom_tracks", json::object());
    ASSERT_EQ(tracks["tracks"].size(), 1u) << tracks;
    json sector = p.Call("read_cdrom_sector", {{"lba", 16}});
    EXPECT_EQ(sector.value("data", "").substr(0, 17), "01 43 44 30 30 31") << sector;
    p.Stop();
}

}  // namespace
