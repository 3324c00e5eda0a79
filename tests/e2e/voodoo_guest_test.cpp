// A Pentium with the 3dfx Voodoo over --mcp-stdio, running a boot floppy of
// our own (VOODOO3D.BIN) that finds the board through the PCI BIOS, maps its
// window, programs 640 x 480, fast-fills, draws a shaded and a flat triangle
// with the depth test into the back buffer and swaps on the retrace. The
// board's front buffer and the machine's screenshot then show the picture;
// clearing fbiInit0 bit 0 gives the monitor back to the VGA.
// A second program (VOODOOSC.BIN) plays the board writes of one scene file,
// guest/tests/voodooscene.inc; the test feeds the same file to the slow model of
// the board, and the buffers and the screenshot must be the model's picture.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/stb_image_static.h"

#include "common/base64.h"
#include "common/boot_machine.h"
#include "common/mcp_program.h"
#include "base/embedded_files.h"
#include "video/voodoo_model.h"

using nlohmann::json;

namespace {

constexpr int kStepFrames = 10;
constexpr int kFrameLimit = 1200;

// An RGBA picture decoded from an image answer.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    uint32_t At(int x, int y) const {
        const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        return static_cast<uint32_t>(p[0]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[2];
    }
};

class VoodooProgram : public StdioProgram {
public:
    ~VoodooProgram() {
        Stop();
        std::error_code ec;
        if (!home_.empty()) std::filesystem::remove_all(home_, ec);
    }
    bool Start(const char* name = "VOODOO3D.BIN") {
        const EmbeddedFile* program = FindEmbeddedFile(name);
        if (program == nullptr) return false;
        char pattern[] = "/tmp/korvane_voodoo_XXXXXX";
        if (!mkdtemp(pattern)) return false;
        home_ = pattern;
        const std::vector<uint8_t> image = FloppyWithBootSector(program->data, program->size);
        const std::string floppy = home_ + "/voodoo.img";
        std::ofstream(floppy, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
        if (!WriteScratchSettings(home_, "[Machine]\nVoodoo = true\n")) return false;
        return StdioProgram::Start(home_, {"--model", "pentium_200", "--e9", floppy});
    }
    std::string Console() { return Call("get_program_output", {{"since", 0}}).value("text", ""); }
    // An image tool's picture; empty when the answer is not an image.
    Picture Image(const std::string& tool, const json& arguments) {
        const int id = Request(tool, arguments);
        json answer = Next();
        Picture picture;
        if (answer.value("id", -1) != id || !answer.contains("result")) return picture;
        const json& content = answer["result"]["content"];
        if (!content.is_array() || content.empty() || content[0].value("type", "") != "image") return picture;
        std::vector<uint8_t> png = DecodeBase64Bytes(content[0]["data"].get<std::string>());
        int n = 0;
        uint8_t* pixels =
            stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &picture.width, &picture.height, &n, 4);
        if (pixels == nullptr) return Picture{};
        picture.rgba.assign(pixels, pixels + static_cast<size_t>(picture.width) * picture.height * 4);
        stbi_image_free(pixels);
        return picture;
    }

    // Runs `step` frames at a time until the program has drawn and swapped;
    // `status` is the last get_voodoo_status answer. A swap taken at the
    // retrace that ended the last frame has not been on the monitor yet (that
    // frame showed the buffer before it): `shown` also waits for one retrace
    // after the swap, when the monitor's picture is the swapped buffer.
    bool RunUntilSwapped(json& status, int step, bool shown) {
        for (int frames = 0; frames < kFrameLimit; frames += step) {
            if (Call("debug_step_frame", {{"frames", step}}).is_null()) return false;
            status = Call("get_voodoo_status", json::object());
            if (status.value("displayed", false) && status["swap"].value("front_buffer", 0) == 1 &&
                (!shown || status["swap"].value("retraces", 0) >= 1) &&
                Console().find("VOODOO OK") != std::string::npos)
                return true;
        }
        return false;
    }
    bool RunUntilShown(json& status) { return RunUntilSwapped(status, kStepFrames, true); }

private:
    std::string home_;
};

TEST(VoodooGuest, DriverStyleProgramDrawsAndSwaps) {
    VoodooProgram p;
    ASSERT_TRUE(p.Start()) << "the program or its guest image is missing";
    json status;
    ASSERT_TRUE(p.RunUntilShown(status)) << p.Console() << "\n" << status.dump(1);
    EXPECT_EQ(p.Console().find("NO VOODOO"), std::string::npos);
    EXPECT_EQ(status["pci"]["command"], "02");
    EXPECT_EQ(status["video"]["width"], 640);
    EXPECT_EQ(status["video"]["height"], 480);
    EXPECT_GT(status["counters"]["pixels_out"].get<int>(), 307200);
    EXPECT_EQ(status["swap"]["pending"], 0);

    const Picture front = p.Image("get_voodoo_buffer", {{"buffer", "front"}});
    ASSERT_EQ(front.width, 640);
    ASSERT_EQ(front.height, 480);
    // Dark blue fill, the shaded triangle (red at its left edge, green rising
    // to the right), the white one only where it is not behind.
    const uint32_t fill = front.At(20, 20);
    EXPECT_EQ(fill >> 8, 0u);
    EXPECT_GE(fill & 0xFF, 0x80u);
    EXPECT_LE(fill & 0xFF, 0x90u);
    const uint32_t left = front.At(101, 200);
    EXPECT_GT(left >> 16, 0xE0u);
    EXPECT_LT((left >> 8) & 0xFF, 0x10u);
    const uint32_t right = front.At(280, 120);
    EXPECT_GT((right >> 8) & 0xFF, 0x40u);
    EXPECT_EQ(front.At(550, 60), 0xFFFFFFu);   // white outside the shaded one
    EXPECT_NE(front.At(305, 100), 0xFFFFFFu);  // the shaded one is nearer there
    // The aux buffer holds the depths as grey levels.
    const Picture aux = p.Image("get_voodoo_buffer", {{"buffer", "aux"}});
    ASSERT_EQ(aux.width, 640);
    EXPECT_EQ(aux.At(150, 150), 0x808080u);
    EXPECT_EQ(aux.At(20, 20), 0xFFFFFFu);

    // The monitor shows the board's picture.
    const Picture screen = p.Image("get_screenshot", json::object());
    ASSERT_EQ(screen.width, 640);
    ASSERT_EQ(screen.height, 480);
    EXPECT_EQ(screen.At(550, 60), 0xFFFFFFu);
}

// The scene file's writes as (window offset, value) pairs, up to the end mark.
std::vector<std::pair<uint32_t, uint32_t>> ReadScene(const std::string& path) {
    std::vector<std::pair<uint32_t, uint32_t>> writes;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find(';'));
        std::istringstream fields(line);
        std::string dd, offset, value;
        if (!(fields >> dd) || dd != "dd") continue;
        std::getline(fields, offset, ',');
        fields >> value;
        writes.emplace_back(static_cast<uint32_t>(std::strtoul(offset.c_str(), nullptr, 0)),
                            static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 0)));
        if (writes.back().first == 0xFFFFFFFFu) break;
    }
    return writes;
}

// The scene drawn by the slow model. Register writes go in by number; a
// texture download of a square 16-bit texture lands where the texture unit
// keeps texel (s, t) of its level: the levels follow each other from the base
// address (8-byte units), each (256 >> level) texels a side.
bool DrawWithModel(const std::vector<std::pair<uint32_t, uint32_t>>& writes, VoodooModel& model, std::string& why) {
    uint32_t texture_mode = 0, lod = 0, base = 0;
    for (const auto& [offset, value] : writes) {
        if (offset == 0xFFFFFFFFu) return true;
        if (offset < 0x400000) {
            const int r = static_cast<int>((offset >> 2) & 0xFF);
            if (r == 192) texture_mode = value;
            if (r == 193) lod = value;
            if (r == 195) base = (value & 0x7FFFF) * 8;
            model.Write(r, value);
            continue;
        }
        if (offset < 0x800000 || ((texture_mode >> 8) & 15) < 8 || (lod & (3u << 21))) {
            why = "the scene writes what the test cannot follow at offset " + std::to_string(offset);
            return false;
        }
        const uint32_t level = (offset >> 17) & 15, t = (offset >> 9) & 0xFF, s = (offset >> 1) & 0xFE;
        uint32_t at = base;
        for (uint32_t l = 0; l < level; ++l) at += (256u >> l) * (256u >> l) * 2;
        at += 2 * ((256u >> level) * t + s);
        for (int k = 0; k < 4; ++k) model.tex[(at + k) & (VoodooModel::kTextureBytes - 1)] = (value >> (8 * k)) & 0xFF;
    }
    why = "the scene has no end mark";
    return false;
}

// A 16-bit pixel as the monitor shows it through the DAC's output table after
// reset: each channel widened by repeating its top bits, then interpolated in
// eighths between the two colour-table entries it falls between.
uint32_t MonitorColour(uint16_t pixel) {
    auto clut = [](uint32_t i) { return i == 32 ? 255u : (i << 3) | (i >> 2); };
    auto channel = [&](uint32_t e) { return (clut(e >> 3) * (8 - (e & 7)) + clut((e >> 3) + 1) * (e & 7)) >> 3; };
    const uint32_t r = pixel >> 11, g = (pixel >> 5) & 63, b = pixel & 31;
    return channel((r << 3) | (r >> 2)) << 16 | channel((g << 2) | (g >> 4)) << 8 | channel((b << 3) | (b >> 2));
}

// The first pixel where `picture` differs from model buffer `buffer` (aux:
// the depth's high byte as grey), or an empty string.
std::string FirstDifference(const Picture& picture, const VoodooModel& model, int buffer) {
    if (picture.width != 640 || picture.height != 480) return "a picture of the wrong size";
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const uint16_t word = model.fb[static_cast<size_t>(buffer) * 307200 + static_cast<size_t>(y) * 640 + x];
            const uint32_t want = buffer == 2 ? (word >> 8) * 0x010101u : MonitorColour(word);
            if (picture.At(x, y) != want) {
                std::ostringstream o;
                o << "first differing pixel (" << x << ", " << y << "): " << std::hex << picture.At(x, y)
                  << ", the model's " << want << " from " << word;
                return o.str();
            }
        }
    }
    return "";
}

TEST(VoodooGuest, SceneFileDrawsTheModelsPicture) {
    const auto writes = ReadScene(KORVANE_SOURCE_DIR "/guest/tests/voodooscene.inc");
    ASSERT_GT(writes.size(), 100u) << "the scene file is missing or unreadable";
    VoodooModel model;
    std::string why;
    ASSERT_TRUE(DrawWithModel(writes, model, why)) << why;
    // The scene fills both buffers and draws textured, shaded and flat
    // pixels, some of them hidden by the depth test.
    ASSERT_GT(model.pixels_out, 2u * 307200 + 50000);
    ASSERT_GT(model.zfunc_fail, 1000u);

    VoodooProgram p;
    ASSERT_TRUE(p.Start("VOODOOSC.BIN")) << "the program or its guest image is missing";
    json status;
    ASSERT_TRUE(p.RunUntilShown(status)) << p.Console() << "\n" << status.dump(1);
    EXPECT_EQ(p.Console().find("NO VOODOO"), std::string::npos);
    const json& counters = status["counters"];
    EXPECT_EQ(counters["pixels_in"], model.pixels_in & 0xFFFFFF);
    EXPECT_EQ(counters["chroma_fail"], model.chroma_fail & 0xFFFFFF);
    EXPECT_EQ(counters["zfunc_fail"], model.zfunc_fail & 0xFFFFFF);
    EXPECT_EQ(counters["afunc_fail"], model.afunc_fail & 0xFFFFFF);
    EXPECT_EQ(counters["pixels_out"], model.pixels_out & 0xFFFFFF);

    // After the swap the front buffer is the one drawn into (the model's
    // buffer 1) and the back buffer the grey one (buffer 0).
    EXPECT_EQ(FirstDifference(p.Image("get_voodoo_buffer", {{"buffer", "front"}}), model, 1), "") << "front";
    EXPECT_EQ(FirstDifference(p.Image("get_voodoo_buffer", {{"buffer", "back"}}), model, 0), "") << "back";
    EXPECT_EQ(FirstDifference(p.Image("get_voodoo_buffer", {{"buffer", "aux"}}), model, 2), "") << "aux";
    EXPECT_EQ(FirstDifference(p.Image("get_screenshot", json::object()), model, 1), "") << "screenshot";
}

// Stepped one frame at a time, the run stops at the very frame whose ending
// retrace takes the swap, whatever the host's load: that frame's picture is
// the buffer the monitor showed during it, the one after it the swapped one.
TEST(VoodooGuest, TheScreenshotIsTheBufferTheLastFrameShowed) {
    const auto writes = ReadScene(KORVANE_SOURCE_DIR "/guest/tests/voodooscene.inc");
    VoodooModel model;
    std::string why;
    ASSERT_TRUE(DrawWithModel(writes, model, why)) << why;

    VoodooProgram p;
    ASSERT_TRUE(p.Start("VOODOOSC.BIN")) << "the program or its guest image is missing";
    json status;
    ASSERT_TRUE(p.RunUntilSwapped(status, 1, false)) << p.Console() << "\n" << status.dump(1);
    const int retraces = status["swap"].value("retraces", -1);
    EXPECT_EQ(FirstDifference(p.Image("get_screenshot", json::object()), model, retraces == 0 ? 0 : 1), "")
        << "the frame of the swap, retraces " << retraces;
    ASSERT_FALSE(p.Call("debug_step_frame", {{"frames", 1}}).is_null());
    EXPECT_EQ(FirstDifference(p.Image("get_screenshot", json::object()), model, 1), "") << "the frame after it";
}

}  // namespace
