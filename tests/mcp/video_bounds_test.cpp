// Tools that read video memory or the picture, given hostile arguments and
// hostile CRTC values: every read stays inside the card's own memory and
// the area it names, and the answers say so instead of reading past it.

#include "tools_fixture.h"
#include "machine/machine_model.h"
#include "video/video_card.h"
#include "machine/korvane_core_access.h"

using nlohmann::json;

namespace {

json Error(const std::string& text) { return json::object({{"error", text}}); }

class VideoBoundsTest : public ToolsTest {
protected:
    void PowerOnWith(int video) {
        emu_core->machine_settings[kSetVideo] = video;
        ASSERT_TRUE(emu_power_on());
        ASSERT_NE(CoreDevices(emu_core).video, nullptr);
    }
    // The memory areas that hold the card's memory or its window.
    std::vector<json> VideoAreas() {
        std::vector<json> out;
        json list = Call("list_memory_areas");
        for (const json& a : list["areas"]) {
            for (const json& f : a["flags"]) {
                if (f == "video") out.push_back(a);
            }
        }
        return out;
    }
};

TEST_F(VideoBoundsTest, ReadMemoryOfVideoAreasStaysInsideThem) {
    for (int video : {0, 2, 5}) {
        SCOPED_TRACE("video card " + std::to_string(video));
        PowerOnWith(video);
        const uint32_t vram = CoreDevices(emu_core).video->vram_size;
        std::vector<json> areas = VideoAreas();
        ASSERT_FALSE(areas.empty());
        for (const json& a : areas) {
            const uint64_t size = a["size"];
            const int64_t id = a["id"];
            SCOPED_TRACE(a["name"].get<std::string>());
            // A memory area of the card itself never claims more than the card has.
            if (a["name"] != "Linear VRAM" && a["name"] != "VGA Window" && a["name"] != "CGA Memory") {
                EXPECT_LE(size, vram);
            }
            auto hex = [](uint64_t v) {
                char b[24];
                snprintf(b, sizeof b, "%llX", static_cast<unsigned long long>(v));
                return std::string(b);
            };
            struct Case {
                std::string offset;
                json size;
                json error;  // null: answered with data
                uint64_t bytes;
            } cases[] = {
                {hex(size), 1, Error("offset is outside the memory area"), 0},
                {"FFFFFFFF", 65536, Error("offset is outside the memory area"), 0},
                {"100000000", 16, Error("Invalid offset format"), 0},
                {"0", 65537, Error("size must be 1-65536 bytes"), 0},
                {"0", 0, Error("size must be 1-65536 bytes"), 0},
                {"0", -5, Error("size must be 1-65536 bytes"), 0},
                {"0", json(std::numeric_limits<int64_t>::max()), Error("size must be 1-65536 bytes"), 0},
                {"0", json(std::numeric_limits<uint64_t>::max()), Error("size must be 1-65536 bytes"), 0},
                // Start plus size past the end: cut at the area's end.
                {hex(size - 1), 65536, json(), 1},
                {hex(size - 16), 65536, json(), 16},
                {"0", 65536, json(), std::min<uint64_t>(size, 65536)},
            };
            for (const Case& c : cases) {
                SCOPED_TRACE(c.offset + " " + c.size.dump());
                json r = Call("read_memory", {{"area", id}, {"offset", c.offset}, {"size", c.size}});
                if (!c.error.is_null()) {
                    EXPECT_EQ(r, c.error);
                    continue;
                }
                ASSERT_TRUE(r.contains("data")) << r;
                EXPECT_EQ(r["size"], c.bytes);
                EXPECT_EQ(r["data"].get<std::string>().size(), c.bytes * 3 - 1);
            }
            // Writing past the end is refused whole.
            EXPECT_EQ(Call("write_memory", {{"area", id}, {"offset", hex(size - 1)}, {"bytes", "00 00"}}),
                      Error("write goes past the end of the memory area"));
            EXPECT_EQ(Call("write_memory", {{"area", id}, {"offset", "FFFFFFFF"}, {"bytes", "00"}, {"repeat", 2}}),
                      Error("write goes past the end of the memory area"));
        }
    }
}

TEST_F(VideoBoundsTest, TextScreenAndPictureSurviveHostileCrtcValues) {
    for (int video : {2, 5}) {
        SCOPED_TRACE("video card " + std::to_string(video));
        PowerOnWith(video);
        SetTextMode(*CoreDevices(emu_core).video, 0);
        ASSERT_TRUE(Call("get_text_screen").contains("lines"));
        // The start address, the row offset and, on the Cirrus, the extended
        // start bits at their largest; an offset of 0; a scan line count of 1.
        const std::pair<int, const char*> writes[][4] = {
            {{0x0C, "FF"}, {0x0D, "FF"}, {0x13, "FF"}, {0x09, "00"}},
            {{0x0C, "FF"}, {0x0D, "FF"}, {0x13, "00"}, {0x0E, "FF"}},
            {{0x01, "FF"}, {0x13, "FF"}, {0x0F, "FF"}, {0x0B, "60"}},
        };
        for (const auto& set : writes) {
            // Straight into the registers, as a guest that lifted the write
            // protection would leave them.
            for (const auto& w : set) {
                CoreDevices(emu_core).video->crtc_regs[w.first] =
                    static_cast<uint8_t>(std::stoul(w.second, nullptr, 16));
            }
            if (video == 5)
                CoreDevices(emu_core).video->crtc_regs[0x1B] = 0x0F;  // start bits 16-18 and extended addressing
            CoreDevices(emu_core).video->display_lines = 4096;
            json text = Call("get_text_screen", {{"attributes", true}});
            if (text.contains("lines")) {
                EXPECT_EQ(text["lines"].size(), text["rows"].get<size_t>());
            } else {
                EXPECT_TRUE(text.contains("error")) << text;
            }
            json crtc = Call("get_crtc_status");
            ASSERT_TRUE(crtc.contains("scanout")) << crtc;
            // The picture is never larger than the frame buffer, whatever size
            // the card claims.
            CoreDevices(emu_core).video->frame_width = 4096;
            CoreDevices(emu_core).video->frame_height = 4096;
            json shot = Call("get_screenshot");
            ASSERT_TRUE(shot.contains("width")) << shot.dump().substr(0, 200);
            EXPECT_LE(shot["width"].get<int>() * shot["height"].get<int>(), 1280 * 1024);
        }
    }
}

}  // namespace
