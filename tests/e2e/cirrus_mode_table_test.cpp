// An independent check of the GD5446's register files: the boot floppy
// MODEDUMP.BIN walks the VESA BIOS's mode list, sets every mode and dumps its
// 4F01 record, SR0-1F, GR0-3F, CR0-27, AR0-14, the miscellaneous output and
// the hidden DAC. QEMU's cirrus-vga with its own VGA BIOS and our Pentium with
// the GD5446 and ours must list the same modes and read the same bytes, except
// where the table below names the read rule behind a difference. For every
// graphics mode our card's picture and get_video_output_status must also
// show the geometry that 4F01 gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/boot_machine.h"
#include "base/embedded_files.h"
#include "mcp/mcp_dispatch.h"
#include "qemu_checker.h"
#include "video/video_card.h"
#include "machine/korvane_core_access.h"

using nlohmann::json;

namespace {

using qemu_checker::Count;
using qemu_checker::PollFor;

// One mode's dump: the line name ("INFO", "SR", ...) to its bytes.
using ModeDump = std::map<std::string, std::vector<int>>;

struct Dumps {
    std::vector<std::string> order;  // modes as listed
    std::map<std::string, ModeDump> modes;
};

// Reads the console: "MODE mmmm", then lines of a name and hex bytes.
Dumps Parse(const std::string& console) {
    Dumps out;
    std::istringstream lines(console);
    std::string line, mode;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        if (name == "MODE") {
            words >> mode;
            out.order.push_back(mode);
            continue;
        }
        if (mode.empty() || name == "END") continue;
        // "MISC mm HDAC hh" holds two names on one line.
        std::string word;
        std::vector<int>* bytes = &out.modes[mode][name];
        while (words >> word) {
            if (word == "HDAC") {
                bytes = &out.modes[mode]["HDAC"];
                continue;
            }
            bytes->push_back(static_cast<int>(std::strtol(word.c_str(), nullptr, 16)));
        }
    }
    return out;
}

// Bytes that may differ, each with the reason.
struct Allowed {
    const char* mode;  // null: every mode
    const char* line;
    int first, last;  // byte range, inclusive
    const char* reason;
};

// QEMU's cirrus-vga takes no less than 4 MB (version 7.2), ours is the
// GD5446's 2 MB: the memory-size straps and what the BIOS derives from them
// differ, and the extended registers that neither BIOS writes keep each
// card's own reset or read rule.
const Allowed kAllowed[] = {
    {nullptr, "INFO", 0x0C, 0x0F, "WinFuncPtr: a far pointer into each VGA BIOS's own code"},
    {nullptr, "INFO", 0x1D, 0x1D, "NumberOfImagePages: the pages that fit into 4 MB or 2 MB"},
    {nullptr, "INFO", 0x28, 0x2B, "PhysBasePtr: where each firmware placed BAR0 among the machine's PCI devices"},
    {nullptr, "SR", 0x0F, 0x0F, "SR0F bit 7: the 4 MB memory configuration"},
    {nullptr, "SR", 0x15, 0x15, "SR15: the memory size QEMU reports for 4 MB; ours keeps its reset 00"},
    {nullptr, "SR", 0x17, 0x17, "SR17 bits 3-5 are straps that writes leave (ours 00); QEMU stores the BIOS's 20"},
    {nullptr, "SR", 0x1F, 0x1F, "SR1F: the memory clock's reset value 1C"},
    {nullptr, "GR", 0x18, 0x18, "GR18: read as stored while unlocked; neither BIOS writes it, our reset is 00"},
    {nullptr, "GR", 0x3A, 0x3F, "GR3A-3F: read as stored while unlocked (00); QEMU answers FF"},
    {nullptr, "CR", 0x1C, 0x1C, "CR1C: not one of CR19-1B, 1D, 25, 27, so it reads FF on the Cirrus card"},
    {nullptr, "CR", 0x22, 0x22, "CR22 reads the latch byte that GR4 selects: the last video memory read of each BIOS"},
    {nullptr, "CR", 0x24, 0x24, "CR24 reads the attribute flip-flop and index that the dump itself just left"},
    {nullptr, "CR", 0x26, 0x26, "CR26 reads the attribute index that the dump itself just left"},
    {"0007", "AR", 0x00, 0x00,
     "mono text: input status 1 at 3BA sets the attribute flip-flop back to index, so the dump's index write "
     "does not land in AR00 as it does in QEMU"},
};

const Allowed* FindAllowed(const std::string& mode, const std::string& line, int index) {
    for (const Allowed& a : kAllowed)
        if ((!a.mode || mode == a.mode) && line == a.line && index >= a.first && index <= a.last) return &a;
    return nullptr;
}

int Word(const std::vector<int>& b, size_t at) { return b.size() > at + 1 ? b[at] | b[at + 1] << 8 : -1; }

TEST(CirrusModeTable, EveryVesaModeSetReadsTheSameRegistersAsQemu) {
    const EmbeddedFile* program = FindEmbeddedFile("MODEDUMP.BIN");
    ASSERT_NE(program, nullptr);
    const std::vector<uint8_t> floppy = FloppyWithBootSector(program->data, program->size);
    qemu_checker::TempDir temp;
    ASSERT_FALSE(temp.path.empty());
    ASSERT_TRUE(qemu_checker::WriteBytes(temp.path + "/floppy.img", floppy));

    // QEMU: a key after every mode until the list is done.
    std::string theirs;
    {
        qemu_checker::Qemu qemu(temp.path);
        ASSERT_TRUE(qemu.Start(temp.path + "/floppy.img"))
            << "qemu-system-i386 (Debian package qemu-system-x86) is needed";
        for (int keys = 0;;) {
            ASSERT_TRUE(PollFor(
                [&] {
                    const std::string c = qemu.Console();
                    return Contains(c, "DONE\n") || Contains(c, "NO VBE") || Count(c, "END ") > keys;
                },
                120))
                << "QEMU stopped after " << keys << " modes\n"
                << qemu.Console();
            theirs = qemu.Console();
            if (Contains(theirs, "DONE\n") || Contains(theirs, "NO VBE")) break;
            keys = Count(theirs, "END ");
            qemu.Command("sendkey spc");
        }
    }
    ASSERT_FALSE(Contains(theirs, "NO VBE")) << theirs;
    const Dumps q = Parse(theirs);
    ASSERT_GT(q.order.size(), 10u) << theirs;

    // Ours, with the geometry checked while each mode is up.
    BootMachine m;
    m.fast_drives = true;
    ASSERT_TRUE(m.Start(5, 5, &floppy));
    McpToolContext tools;
    tools.core = &m.core();
    const VideoCard& card = *CoreDevices(m.core()).video;
    int graphics_modes = 0;
    std::vector<std::string> short_totals;
    for (int n = 1;; ++n) {
        ASSERT_GT(m.RunUntil(
                      [&] {
                          const std::string c = m.GuestConsole();
                          return Count(c, "END ") >= n || Contains(c, "DONE\n") || Contains(c, "NO VBE");
                      },
                      600),
                  0)
            << m.GuestConsole();
        if (Count(m.GuestConsole(), "END ") < n) break;
        m.Run(3);  // whole frames of the new mode
        const Dumps ours = Parse(m.GuestConsole());
        const std::string& mode = ours.order.back();
        const std::vector<int>& info = ours.modes.at(mode).at("INFO");
        const int width = Word(info, 18), height = Word(info, 20), bpp = info.size() > 25 ? info[25] : 0;
        const int model = info.size() > 27 ? info[27] : 0;
        if (model == 4 || model == 6) {
            SCOPED_TRACE("mode " + mode);
            ++graphics_modes;
            EXPECT_EQ(card.frame_width, static_cast<uint32_t>(width));
            // The BIOS programs 1280 x 1024 with a vertical total of 806 lines,
            // below its display end: the beam starts the next frame at the
            // total, so only that many lines are ever shown.
            const std::vector<int>& cr = ours.modes.at(mode).at("CR");
            const int total = cr[6] | (cr[7] & 1) << 8 | (cr[7] & 0x20) << 4;
            EXPECT_EQ(card.frame_height, static_cast<uint32_t>(std::min(height, total + 2)));
            if (total + 2 < height) short_totals.push_back(mode);
            json status;
            tools.GetVideoOutputStatus(status);
            if (mode.compare(0, 2, "01") == 0) {  // the Cirrus extended modes
                const json& c = status["cirrus"];
                // 15 bits: the BIOS sets hidden DAC bit 4, the format whose bit 15
                // may select a palette colour.
                const char* format = bpp == 8 ? "palette" : bpp == 15 ? "555_mixed" : bpp == 16 ? "565" : "888";
                EXPECT_EQ(c["format"], format);
                EXPECT_EQ(c["bytes_per_pixel"], (bpp + 7) / 8);
                EXPECT_EQ(c["pitch_bytes"], Word(info, 16));
                EXPECT_EQ(c["extended_mode"], true);
            }
        }
        m.TypeKey(0x39);  // space
    }
    ASSERT_TRUE(Contains(m.GuestConsole(), "DONE\n")) << m.GuestConsole();
    EXPECT_GT(graphics_modes, 10);
    EXPECT_EQ(short_totals, std::vector<std::string>({"0107", "0119", "011A"}));

    const Dumps ours = Parse(m.GuestConsole());
    EXPECT_EQ(ours.order, q.order) << "the mode lists";
    std::string report;
    int differences = 0;
    for (const std::string& mode : q.order) {
        if (ours.modes.count(mode) == 0) continue;
        for (const auto& [line, bytes] : q.modes.at(mode)) {
            const std::vector<int>& mine = ours.modes.at(mode).count(line) ? ours.modes.at(mode).at(line) : bytes;
            if (mine.size() != bytes.size()) {
                report += "mode " + mode + " " + line + ": " + std::to_string(mine.size()) + " bytes, QEMU " +
                          std::to_string(bytes.size()) + "\n";
                ++differences;
                continue;
            }
            for (size_t i = 0; i < bytes.size(); ++i) {
                if (mine[i] == bytes[i] || FindAllowed(mode, line, static_cast<int>(i))) continue;
                char text[96];
                std::snprintf(text, sizeof(text), "mode %s %s%02zX: ours %02X, QEMU %02X\n", mode.c_str(), line.c_str(),
                              i, mine[i], bytes[i]);
                report += text;
                ++differences;
            }
        }
    }
    EXPECT_EQ(differences, 0) << report;
}

}  // namespace
