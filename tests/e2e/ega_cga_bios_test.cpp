// The EGA and CGA video BIOS through INT 10h: VBIOSMOD.BIN sets every mode
// of the card, writes text with AH=09h/0Eh/13h, draws a pattern with AH=0Ch
// and reads it back with AH=0Dh, and prints the BIOS data area. The bytes
// must be those the IBM BIOSes keep (the values the usual interrupt and
// memory lists give), and the monitor must show the pattern in each mode's
// colours, also after AH=0Bh (CGA palettes) and AH=10h (EGA palette).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/embedded_files.h"
#include "cga_ega_frames.h"
#include "common/boot_machine.h"
#include "machine/firmware_set.h"
#include "qemu_checker.h"
#include "video/video_card.h"
#include "machine/korvane_core_access.h"

namespace {

using cga_ega_frames::Hex;
using cga_ega_frames::kRgbi;
using cga_ega_frames::ModePixel;

constexpr int k386Sx20 = 0;
constexpr int k486Dx266 = 2;
constexpr int kCga = 0;
constexpr int kEga = 1;

// One mode as the BIOS leaves it: bytes 449-44F, 450-451, 460-466, 484-488
// (the cursor after the guest's text is row 4, column 7; shape 0607h).
struct ModeRow {
    int mode;
    int columns;
    int page_size;
    int crtc;
    int mode_select;   // 465h
    int palette;       // 466h
    int rows;          // 484h + 1 on the EGA
    int height;        // 485h on the EGA
    int width, lines;  // graphics size, 0 in text modes
    int colours;       // the pattern's colour mask
};

// The CGA BIOS keeps nothing past 466h.
const ModeRow kCgaModes[] = {
    {0x00, 40, 0x0800, 0x3D4, 0x2C, 0x30, 0, 0, 0, 0, 0},     {0x01, 40, 0x0800, 0x3D4, 0x28, 0x30, 0, 0, 0, 0, 0},
    {0x02, 80, 0x1000, 0x3D4, 0x2D, 0x30, 0, 0, 0, 0, 0},     {0x03, 80, 0x1000, 0x3D4, 0x29, 0x30, 0, 0, 0, 0, 0},
    {0x04, 40, 0x4000, 0x3D4, 0x2A, 0x30, 0, 0, 320, 200, 3}, {0x05, 40, 0x4000, 0x3D4, 0x2E, 0x30, 0, 0, 320, 200, 3},
    {0x06, 80, 0x4000, 0x3D4, 0x1E, 0x3F, 0, 0, 640, 200, 1},
};

// The EGA on the enhanced colour display: 350-line text with the 8x14 font,
// the CGA's graphics modes on 200 lines, 0Fh on the monochrome ports.
const ModeRow kEgaModes[] = {
    {0x00, 40, 0x0800, 0x3D4, 0x2C, 0x30, 25, 14, 0, 0, 0},
    {0x01, 40, 0x0800, 0x3D4, 0x28, 0x30, 25, 14, 0, 0, 0},
    {0x02, 80, 0x1000, 0x3D4, 0x2D, 0x30, 25, 14, 0, 0, 0},
    {0x03, 80, 0x1000, 0x3D4, 0x29, 0x30, 25, 14, 0, 0, 0},
    {0x04, 40, 0x4000, 0x3D4, 0x2A, 0x30, 25, 8, 320, 200, 3},
    {0x05, 40, 0x4000, 0x3D4, 0x2E, 0x30, 25, 8, 320, 200, 3},
    {0x06, 80, 0x4000, 0x3D4, 0x1E, 0x3F, 25, 8, 640, 200, 1},
    {0x0D, 40, 0x2000, 0x3D4, 0x29, 0x30, 25, 8, 320, 200, 15},
    {0x0E, 80, 0x4000, 0x3D4, 0x29, 0x30, 25, 8, 640, 200, 15},
    {0x0F, 80, 0x8000, 0x3B4, 0x29, 0x30, 25, 14, 640, 350, 15},
    {0x10, 80, 0x8000, 0x3D4, 0x29, 0x30, 25, 14, 640, 350, 15},
};

std::string Hex2(int v) {
    char text[8];
    std::snprintf(text, sizeof(text), "%02X", v & 0xFF);
    return text;
}

// The "BDA" line the guest prints for a mode.
std::string WantedBda(const ModeRow& m, bool ega) {
    std::string s = "BDA ";
    const int bytes[] = {m.mode,
                         m.columns,
                         0,
                         m.page_size & 0xFF,
                         m.page_size >> 8,
                         0,
                         0,
                         7,
                         4,
                         0x07,
                         0x06,
                         0,
                         m.crtc & 0xFF,
                         m.crtc >> 8,
                         m.mode_select,
                         m.palette,
                         ega ? m.rows - 1 : 0,
                         ega ? m.height : 0,
                         0,
                         ega ? 0x60 : 0,
                         ega ? 0xF9 : 0};
    for (int b : bytes) s += Hex2(b) + " ";
    return s;
}

class Guest {
public:
    bool Start(int model, int video) {
        const EmbeddedFile* program = FindEmbeddedFile("VBIOSMOD.BIN");
        if (program == nullptr) return false;
        floppy_ = FloppyWithBootSector(program->data, program->size);
        m.fast_drives = true;
        return m.Start(model, video, &floppy_);
    }
    // Waits for "STEP n" and a whole frame of the finished picture; the
    // console lines since the last step.
    bool Step(int n, std::vector<std::string>* lines) {
        char want[16];
        std::snprintf(want, sizeof(want), "STEP %02X\n", n);
        if (m.RunUntil([&] { return Contains(m.GuestConsole(), want); }, 3000) < 0) return false;
        m.Run(2);
        const std::string all = m.GuestConsole();
        const size_t end = all.find(want);
        last_ = seen_;
        std::istringstream in(all.substr(seen_, end - seen_));
        seen_ = end + std::string(want).size();
        lines->clear();
        for (std::string line; std::getline(in, line);) lines->push_back(line);
        return true;
    }
    void Next() { m.TypeKey(0x39); }
    // The next Step sees the lines of the last one again.
    void Reread() { seen_ = last_; }
    std::string Find(const std::vector<std::string>& lines, const std::string& head) {
        for (const std::string& l : lines)
            if (l.rfind(head, 0) == 0) return l;
        return "";
    }
    // The pattern on the monitor through `palette` (colour index -> ARGB).
    void ExpectPattern(const ModeRow& m_, const uint32_t* palette) {
        VideoCard& card = *CoreDevices(m.core()).video;
        ASSERT_NE(card.frame_buffer, nullptr);
        for (uint32_t y = 0; y < 16; ++y) {
            for (uint32_t x = 0; x < 64; ++x) {
                const uint32_t c = (x / 4 + y) & m_.colours;
                ASSERT_EQ(Hex(ModePixel(card, x, y, m_.width, m_.lines)), Hex(palette[c]))
                    << "mode " << Hex2(m_.mode) << " pixel " << x << "," << y;
            }
        }
    }
    BootMachine m;

private:
    std::vector<uint8_t> floppy_;
    size_t seen_ = 0;
    size_t last_ = 0;
};

struct CardCase {
    int model;
    int video;
};

class EgaCgaBios : public ::testing::TestWithParam<CardCase> {};

TEST_P(EgaCgaBios, EveryModeKeepsTheDataAreaAndDrawsThePattern) {
    const bool ega = GetParam().video == kEga;
    Guest g;
    ASSERT_TRUE(g.Start(GetParam().model, GetParam().video));
    ASSERT_TRUE(CoreDevices(g.m.core()).firmware->MissingVideoBiosText().empty());
    const char* name = CoreDevices(g.m.core()).firmware->images[1].name;
    EXPECT_EQ(std::string(name).rfind(ega ? "SeaVGABIOS EGA " : "SeaVGABIOS CGA ", 0), 0u) << name;

    std::vector<std::string> lines;
    int step = 0;
    ASSERT_TRUE(g.Step(1, &lines)) << g.m.GuestConsole() << g.m.DebugConsole();
    // Modes the card lacks leave 80 x 25 text as it was; a count and a
    // window past the screen stay on the first page (the second page's
    // first word untouched, the last cell cleared with the new attribute).
    EXPECT_EQ(g.Find(lines, "REFUSED "), "REFUSED 5003 5003");
    EXPECT_EQ(g.Find(lines, "CLIP "), "CLIP 5A5A 5A5A 4720");
    g.Reread();
    for (const ModeRow& row : ega ? std::vector<ModeRow>(std::begin(kEgaModes), std::end(kEgaModes))
                                  : std::vector<ModeRow>(std::begin(kCgaModes), std::end(kCgaModes))) {
        SCOPED_TRACE("mode " + Hex2(row.mode));
        ASSERT_TRUE(g.Step(++step, &lines)) << g.m.GuestConsole() << g.m.DebugConsole();
        const std::string head = g.Find(lines, "MODE ");
        EXPECT_EQ(head.substr(0, 21), "MODE " + Hex2(row.mode) + " AX " + Hex2(row.columns) + Hex2(row.mode) + " BX 00")
            << head;
        EXPECT_EQ(g.Find(lines, "BDA "), WantedBda(row, ega));
        const bool text = row.width == 0;
        EXPECT_EQ(g.Find(lines, "CHR "), text ? "CHR 1F41" : "CHR 0041");
        if (ega && row.mode == 3) {
            // The 8x8 font: 43 rows of the 350 lines.
            g.Next();
            ASSERT_TRUE(g.Step(++step, &lines)) << g.m.GuestConsole();
            EXPECT_EQ(g.Find(lines, "ROWS "), "ROWS 2A");
            ModeRow rows43 = row;
            rows43.rows = 43;
            rows43.height = 8;
            rows43.page_size = 0x2000;
            std::string bda = WantedBda(rows43, true);
            bda.replace(4 + 7 * 3, 5, "00 03");  // the cursor where AH=08h read
            EXPECT_EQ(g.Find(lines, "BDA "), bda);
            EXPECT_EQ(CoreDevices(g.m.core()).video->frame_height, 43u * 8);
        }
        if (text || row.mode == 0x0F) {  // 0Fh: monochrome attributes on a colour monitor
            EXPECT_EQ(g.Find(lines, "PIX "), text ? "" : "PIX 0000");
            g.Next();
            continue;
        }
        EXPECT_EQ(g.Find(lines, "PIX "), "PIX 0000");
        uint32_t palette[16];
        for (int i = 0; i < 16; ++i) palette[i] = kRgbi[i];
        if (row.colours == 3) {
            // Palette 1 bright; the CGA's mode 05h shows cyan, red and white.
            const int p[4] = {0, 11, (row.mode == 5 && !ega) ? 12 : 13, 15};
            for (int i = 0; i < 4; ++i) palette[i] = kRgbi[p[i]];
        } else if (row.colours == 1) {
            palette[1] = kRgbi[15];
        }
        g.ExpectPattern(row, palette);
        if (row.mode == 4) {
            // AH=0Bh: palette 0 dim, palette 0 bright, palette 1 bright.
            const int sets[3][4] = {{0, 2, 4, 6}, {0, 10, 12, 14}, {0, 11, 13, 15}};
            for (const auto& set : sets) {
                g.Next();
                ASSERT_TRUE(g.Step(++step, &lines)) << g.m.GuestConsole();
                for (int i = 0; i < 4; ++i) palette[i] = kRgbi[set[i]];
                g.ExpectPattern(row, palette);
            }
        }
        if (row.mode == 0x0D) {
            // AH=10h: palette register 15 holds red.
            g.Next();
            ASSERT_TRUE(g.Step(++step, &lines)) << g.m.GuestConsole();
            palette[15] = kRgbi[4];
            g.ExpectPattern(row, palette);
        }
        g.Next();
    }
    EXPECT_GT(g.m.RunUntil([&] { return Contains(g.m.GuestConsole(), "DONE\n"); }, 3000), 0) << g.m.GuestConsole();
}

INSTANTIATE_TEST_SUITE_P(BothCards, EgaCgaBios, ::testing::Values(CardCase{k486Dx266, kEga}, CardCase{k386Sx20, kCga}),
                         [](const ::testing::TestParamInfo<CardCase>& info) {
                             return std::string(info.param.video == kEga ? "Ega" : "Cga");
                         });

// The same guest under QEMU's standard VGA, whose BIOS serves the modes the
// VGA shares with the EGA: the same answers, data-area bytes, read-back
// pixels and pictures of the pattern as on our EGA. Left out: 465h and 466h
// (QEMU's BIOS leaves them 0), the cursor shape of graphics modes (QEMU's
// BIOS writes 0 there), the text modes' cell height (14 on the EGA, 16 on
// the VGA), the 8x8-font step (43 rows here, 50 there), mode 0Fh's picture
// and CRTC port (QEMU's BIOS keeps the colour one), and the checks after
// refused modes (13h is a VGA mode).
TEST(EgaCgaBiosQemu, SharedModesAgreeWithQemuStandardVga) {
    const EmbeddedFile* program = FindEmbeddedFile("VBIOSMOD.BIN");
    ASSERT_NE(program, nullptr);
    qemu_checker::TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    const std::string dir = temp.path;
    ASSERT_TRUE(qemu_checker::WriteBytes(dir + "/floppy.img", FloppyWithBootSector(program->data, program->size)));

    struct Seen {
        std::vector<std::string> lines;
        qemu_checker::Picture picture;
    };
    std::vector<Seen> theirs;
    {
        qemu_checker::Qemu qemu(dir);
        ASSERT_TRUE(qemu.Start(dir + "/floppy.img", {"-vga", "std"}))
            << "qemu-system-i386 (Debian package qemu-system-x86) is needed";
        size_t seen = 0;
        for (int n = 1;; ++n) {
            char want[16];
            std::snprintf(want, sizeof(want), "STEP %02X\n", n);
            ASSERT_TRUE(qemu_checker::PollFor(
                [&] { return Contains(qemu.Console(), want) || Contains(qemu.Console(), "DONE"); }, 120))
                << "QEMU never reached " << want << qemu.Console();
            const std::string all = qemu.Console();
            const size_t end = all.find(want);
            if (end == std::string::npos) break;
            Seen step;
            std::istringstream in(all.substr(seen, end - seen));
            for (std::string line; std::getline(in, line);) step.lines.push_back(line);
            seen = end + std::strlen(want);
            ASSERT_TRUE(qemu.Screendump(dir + "/step.ppm", &step.picture)) << want;
            std::filesystem::remove(dir + "/step.ppm");
            theirs.push_back(std::move(step));
            qemu.Command("sendkey spc");
        }
    }
    ASSERT_EQ(theirs.size(), 16u);

    Guest g;
    ASSERT_TRUE(g.Start(k486Dx266, kEga));
    int mode = -1;
    for (size_t n = 0; n < theirs.size(); ++n) {
        SCOPED_TRACE("step " + std::to_string(n + 1));
        std::vector<std::string> ours;
        ASSERT_TRUE(g.Step(static_cast<int>(n + 1), &ours)) << g.m.GuestConsole();
        const std::vector<std::string>& q = theirs[n].lines;
        const std::string head = g.Find(ours, "MODE ");
        if (!head.empty()) mode = std::stoi(head.substr(5, 2), nullptr, 16);
        EXPECT_EQ(head.substr(0, 21), g.Find(q, "MODE ").substr(0, 21));
        EXPECT_EQ(g.Find(ours, "PIX "), g.Find(q, "PIX "));
        const bool text = mode <= 3;
        // AH=08h's character; AH is the attribute in text modes only.
        auto character = [&](const std::string& line) {
            return text || line.size() < 8 ? line : line.substr(0, 4) + line.substr(6);
        };
        EXPECT_EQ(character(g.Find(ours, "CHR ")), character(g.Find(q, "CHR ")));
        if (g.Find(ours, "ROWS ").empty() && !g.Find(ours, "BDA ").empty()) {
            std::istringstream a(g.Find(ours, "BDA ").substr(4)), b(g.Find(q, "BDA ").substr(4));
            for (int i = 0; i < 21; ++i) {
                std::string x, y;
                a >> x;
                b >> y;
                if (i == 14 || i == 15 || (i == 17 && text) || ((i == 9 || i == 10) && !text) ||
                    (i == 12 && mode == 0x0F))
                    continue;
                EXPECT_EQ(x, y) << "data-area byte " << i << ": " << g.Find(ours, "BDA ") << " / " << g.Find(q, "BDA ");
            }
        }
        if (text || mode == 0x0F) {
            g.Next();
            continue;
        }
        const ModeRow* row = nullptr;
        for (const ModeRow& r : kEgaModes)
            if (r.mode == mode) row = &r;
        ASSERT_NE(row, nullptr);
        const qemu_checker::Picture& p = theirs[n].picture;
        ASSERT_GT(p.width, 0u);
        const VideoCard& card = *CoreDevices(g.m.core()).video;
        int differ = 0;
        for (uint32_t y = 0; y < 16; ++y) {
            for (uint32_t x = 0; x < 64; ++x) {
                const uint32_t o = ModePixel(card, x, y, row->width, row->lines);
                const uint8_t* t =
                    &p.rgb[(static_cast<size_t>(y * p.height / row->lines) * p.width + x * p.width / row->width) * 3];
                const uint32_t theirs_rgb = (uint32_t(t[0] >> 2) << 16) | (uint32_t(t[1] >> 2) << 8) | (t[2] >> 2);
                const uint32_t ours_rgb = ((o >> 18) & 0x3F) << 16 | ((o >> 10) & 0x3F) << 8 | ((o >> 2) & 0x3F);
                if (ours_rgb != theirs_rgb && ++differ <= 4)
                    ADD_FAILURE() << "mode " << Hex2(mode) << " pixel " << x << "," << y << ": ours " << Hex(o)
                                  << ", QEMU " << Hex2(t[0]) << Hex2(t[1]) << Hex2(t[2]);
            }
        }
        g.Next();
    }
}

}  // namespace
