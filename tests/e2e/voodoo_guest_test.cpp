// A Pentium with the 3dfx Voodoo over --mcp-stdio, running a boot floppy of
// our own (VOODOO3D.BIN) that finds the board through the PCI BIOS, maps its
// window, programs 640 x 480, fast-fills, draws a shaded and a flat triangle
// with the depth test into the back buffer and swaps on the retrace. The
// board's front buffer and the machine's screenshot then show the picture;
// clearing fbiInit0 bit 0 gives the monitor back to the VGA.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-function"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include "stb_image.h"
#pragma GCC diagnostic pop

#include "common/base64.h"
#include "common/boot_machine.h"
#include "common/mcp_program.h"
#include "embedded_files.h"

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
    bool Start() {
        const EmbeddedFile* program = FindEmbeddedFile("VOODOO3D.BIN");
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

private:
    std::string home_;
};

TEST(VoodooGuest, DriverStyleProgramDrawsAndSwaps) {
    VoodooProgram p;
    ASSERT_TRUE(p.Start()) << "the program or its guest image is missing";
    // Run until the program has drawn and the swap has shown the picture.
    json status;
    bool shown = false;
    for (int frames = 0; frames < kFrameLimit && !shown; frames += kStepFrames) {
        json step = p.Call("debug_step_frame", {{"frames", kStepFrames}});
        ASSERT_FALSE(step.is_null());
        status = p.Call("get_voodoo_status", json::object());
        shown = status.value("displayed", false) && status["swap"].value("front_buffer", 0) == 1 &&
                p.Console().find("VOODOO OK") != std::string::npos;
    }
    ASSERT_TRUE(shown) << p.Console() << "\n" << status.dump(1);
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

}  // namespace
