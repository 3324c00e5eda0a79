// An independent check of the GD5446: the boot floppy CIRRUSVBE.BIN (VESA
// mode sets, banked and linear drawing, two BitBLTs, the hardware cursor) runs
// in QEMU's cirrus-vga and on our Pentium with the GD5446. After each step the
// two pictures must agree in every pixel once both are cut to the mode's
// component depth (the two widen 5- and 6-bit values differently).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/boot_machine.h"
#include "embedded_files.h"
#include "video/video_card.h"

namespace {

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel
};

// Polls `done` every 50 ms for at most `seconds`; false when it never held.
bool PollFor(const std::function<bool()>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A binary PPM (P6, maxval 255) once the file holds all of it.
bool ReadPpm(const std::string& path, Picture* out) {
    const std::string b = ReadText(path);
    unsigned w = 0, h = 0, max = 0;
    int used = 0;
    if (std::sscanf(b.c_str(), "P6 %u %u %u%n", &w, &h, &max, &used) != 3 || max != 255) return false;
    const size_t start = static_cast<size_t>(used) + 1;
    if (b.size() < start + static_cast<size_t>(w) * h * 3) return false;
    out->width = w;
    out->height = h;
    out->rgb.assign(b.begin() + static_cast<std::ptrdiff_t>(start),
                    b.begin() + static_cast<std::ptrdiff_t>(start + static_cast<size_t>(w) * h * 3));
    return true;
}

// QEMU with the floppy, its 0xE9 console in a file and its monitor on a socket.
class Qemu {
public:
    explicit Qemu(const std::string& dir) : dir_(dir) {}
    ~Qemu() { Stop(); }

    bool Start(const std::string& floppy) {
        const std::string drive = "file=" + floppy + ",if=floppy,format=raw";
        const std::string console = "file:" + dir_ + "/e9.txt";
        const std::string monitor = "unix:" + dir_ + "/monitor,server=on,wait=off";
        // cirrus-vga is a GD5446; this QEMU takes 4, 8 or 16 MB of video memory.
        std::vector<std::string> args = {"qemu-system-i386",
                                         "-vga",
                                         "none",
                                         "-device",
                                         "cirrus-vga,vgamem_mb=4",
                                         "-display",
                                         "none",
                                         "-drive",
                                         drive,
                                         "-debugcon",
                                         console,
                                         "-monitor",
                                         monitor,
                                         "-net",
                                         "none",
                                         "-serial",
                                         "none",
                                         "-parallel",
                                         "none",
                                         "-boot",
                                         "a"};
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        if (!PollFor([&] { return std::filesystem::exists(dir_ + "/monitor") || Exited(); }, 60) || Exited())
            return false;
        socket_ = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s/monitor", dir_.c_str());
        return socket_ >= 0 && connect(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    }
    bool Exited() {
        int status;
        return pid_ <= 0 || waitpid(pid_, &status, WNOHANG) == pid_;
    }
    void Command(const std::string& line) {
        const std::string text = line + "\n";
        if (socket_ >= 0 && write(socket_, text.data(), text.size()) < 0) return;
        Drain();
    }
    std::string Console() const { return ReadText(dir_ + "/e9.txt"); }
    bool Screendump(const std::string& path, Picture* out) {
        Command("screendump " + path);
        return PollFor([&] { return ReadPpm(path, out); }, 60);
    }
    void Stop() {
        if (pid_ > 0) {
            Command("quit");
            if (!PollFor([&] { return Exited(); }, 30)) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
            pid_ = -1;
        }
        if (socket_ >= 0) close(socket_);
        socket_ = -1;
    }

private:
    // The monitor echoes; what it says is not needed, but must not pile up.
    void Drain() {
        char buffer[4096];
        timeval wait = {0, 100000};
        setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        while (recv(socket_, buffer, sizeof(buffer), 0) > 0) {}
    }
    std::string dir_;
    pid_t pid_ = -1;
    int socket_ = -1;
};

struct Step {
    const char* name;
    uint32_t width, height;
    int red_bits, green_bits, blue_bits;
};

const Step kSteps[] = {
    {"640x480x8 banked", 640, 480, 6, 6, 6},
    {"800x600x16 linear", 800, 600, 5, 6, 5},
    {"640x480x24 linear", 640, 480, 8, 8, 8},
    {"1024x768x16 with two BitBLTs", 1024, 768, 5, 6, 5},
    {"1024x768x16 with the hardware cursor", 1024, 768, 5, 6, 5},
};

// Counts the pixels that differ at the step's depth, and describes the first few.
size_t Compare(const Step& s, const VideoCard& card, const Picture& qemu, std::string* report) {
    size_t differ = 0;
    for (uint32_t y = 0; y < s.height; ++y) {
        for (uint32_t x = 0; x < s.width; ++x) {
            const uint32_t ours = card.frame_buffer[static_cast<size_t>(y) * card.frame_width + x];
            const uint8_t* q = &qemu.rgb[(static_cast<size_t>(y) * qemu.width + x) * 3];
            auto cut = [](uint32_t v, int bits) { return (v & 0xFF) >> (8 - bits); };
            const bool same = cut(ours >> 16, s.red_bits) == cut(q[0], s.red_bits) &&
                              cut(ours >> 8, s.green_bits) == cut(q[1], s.green_bits) &&
                              cut(ours, s.blue_bits) == cut(q[2], s.blue_bits);
            if (same) continue;
            if (++differ <= 8) {
                char line[128];
                std::snprintf(line, sizeof(line), "(%u, %u): ours %06X, QEMU %02X%02X%02X\n", x, y, ours & 0xFFFFFF,
                              q[0], q[1], q[2]);
                *report += line;
            }
        }
    }
    return differ;
}

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(CirrusQemu, PicturesAgreeWithQemuCirrusVga) {
    const EmbeddedFile* program = FindEmbeddedFile("CIRRUSVBE.BIN");
    ASSERT_NE(program, nullptr);
    const std::vector<uint8_t> floppy = FloppyWithBootSector(program->data, program->size);

    char pattern[] = "/tmp/korvane_cirrus_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    struct Cleanup {
        std::string dir;
        ~Cleanup() {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    } cleanup{dir};
    {
        std::ofstream out(dir + "/floppy.img", std::ios::binary);
        out.write(reinterpret_cast<const char*>(floppy.data()), static_cast<std::streamsize>(floppy.size()));
    }

    // QEMU first: one picture per step.
    std::vector<Picture> theirs;
    {
        Qemu qemu(dir);
        ASSERT_TRUE(qemu.Start(dir + "/floppy.img")) << "qemu-system-i386 (Debian package qemu-system-x86) is needed";
        for (int n = 1; n <= 5; ++n) {
            const std::string step = "STEP " + std::to_string(n) + "\n";
            ASSERT_TRUE(
                PollFor([&] { return Contains(qemu.Console(), step) || Contains(qemu.Console(), "NO MODE"); }, 120))
                << "QEMU never reached " << step << qemu.Console();
            ASSERT_FALSE(Contains(qemu.Console(), "NO MODE")) << qemu.Console();
            Picture p;
            ASSERT_TRUE(qemu.Screendump(dir + "/step" + std::to_string(n) + ".ppm", &p)) << step;
            theirs.push_back(std::move(p));
            qemu.Command("sendkey spc");
        }
    }

    // The pictures are worth comparing: full of colours, the expansion BitBLT's
    // red and blue at (600, 100), and the cursor's foreground at (500, 300).
    auto at = [&](int step, uint32_t x, uint32_t y) {
        const Picture& p = theirs[step - 1];
        const uint8_t* q = &p.rgb[(static_cast<size_t>(y) * p.width + x) * 3];
        return (uint32_t(q[0]) << 16) | (q[1] << 8) | q[2];
    };
    for (int n = 1; n <= 5; ++n) {
        std::set<uint32_t> colours;
        for (uint32_t x = 0; x < 256; ++x) colours.insert(at(n, x, 1));
        EXPECT_GT(colours.size(), 32u) << "step " << n;
    }
    const uint32_t expanded = at(4, 600, 100) & 0xF8FCF8;
    EXPECT_TRUE(expanded == 0xF80000u || expanded == 0x0000F8u) << std::hex << expanded;
    EXPECT_EQ(at(5, 500, 300) & 0xF8FCF8, 0x00FC80u) << std::hex << at(5, 500, 300);

    // Then ours: the Pentium 75 with the PCI GD5446.
    BootMachine m;
    m.fast_drives = true;
    ASSERT_TRUE(m.Start(5, 5, &floppy));
    VideoCard& card = *m.core().video;
    for (int n = 1; n <= 5; ++n) {
        const Step& s = kSteps[n - 1];
        SCOPED_TRACE(s.name);
        ASSERT_GT(
            m.RunUntil([&] { return Count(m.GuestConsole(), "STEP ") >= n || Contains(m.GuestConsole(), "NO"); }, 1200),
            0)
            << m.GuestConsole() << "\n"
            << m.DebugConsole();
        ASSERT_FALSE(Contains(m.GuestConsole(), "NO MODE")) << m.GuestConsole();
        m.Run(2);  // a whole frame of the finished picture
        const Picture& q = theirs[n - 1];
        ASSERT_EQ(q.width, s.width);
        ASSERT_EQ(q.height, s.height);
        ASSERT_EQ(card.frame_width, s.width);
        ASSERT_EQ(card.frame_height, s.height);
        ASSERT_NE(card.frame_buffer, nullptr);
        std::string report;
        EXPECT_EQ(Compare(s, card, q, &report), 0u) << report;
        m.TypeKey(0x39);  // space
    }
    EXPECT_GT(m.RunUntil([&] { return Contains(m.GuestConsole(), "DONE\n"); }, 200), 0) << m.GuestConsole();
}

}  // namespace
