#pragma once
// QEMU as an independent checker of our video card: qemu-system-i386 with
// a cirrus-vga (a GD5446), or another card the test names, boots a floppy,
// its 0xE9 console goes to a file and its monitor to a socket, from which
// the tests take screendumps and send keys. Only the program's outputs are
// used.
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
#include <string>
#include <thread>
#include <vector>

#include "base/embedded_files.h"

namespace qemu_checker {

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel
};

// Polls `done` every 50 ms for at most `seconds`; false when it never held.
inline bool PollFor(const std::function<bool()>& done, int seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A binary PPM (P6, maxval 255) once the file holds all of it.
inline bool ReadPpm(const std::string& path, Picture* out) {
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

    // `video`: QEMU's arguments for the card; by default cirrus-vga, a
    // GD5446 (this QEMU takes 4, 8 or 16 MB of video memory).
    bool Start(const std::string& floppy,
               const std::vector<std::string>& video = {"-vga", "none", "-device", "cirrus-vga,vgamem_mb=4"}) {
        const std::string drive = "file=" + floppy + ",if=floppy,format=raw";
        const std::string console = "file:" + dir_ + "/e9.txt";
        const std::string monitor = "unix:" + dir_ + "/monitor,server=on,wait=off";
        std::vector<std::string> args = {"qemu-system-i386"};
        args.insert(args.end(), video.begin(), video.end());
        const std::vector<std::string> rest = {"-display",  "none",  "-drive", drive,  "-debugcon", console,
                                               "-monitor",  monitor, "-net",   "none", "-serial",   "none",
                                               "-parallel", "none",  "-boot",  "a"};
        args.insert(args.end(), rest.begin(), rest.end());
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        // The socket's file appears when QEMU binds it, a moment before it
        // listens: a connection refused in between is tried again.
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s/monitor", dir_.c_str());
        const auto connected = [&] {
            if (!std::filesystem::exists(dir_ + "/monitor")) return false;
            const int s = socket(AF_UNIX, SOCK_STREAM, 0);
            if (s < 0) return false;
            if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
                close(s);
                return false;
            }
            socket_ = s;
            return true;
        };
        return PollFor([&] { return connected() || Exited(); }, 60) && socket_ >= 0;
    }
    // Once reaped, the process is forgotten: its number may be another's.
    bool Exited() {
        int status;
        if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
        return pid_ <= 0;
    }
    void Command(const std::string& line) {
        const std::string text = line + "\n";
        if (socket_ >= 0 && write(socket_, text.data(), text.size()) < 0) return;
        Drain();
    }
    // Sends a monitor command and returns what the monitor said up to its
    // next prompt (the echo included), or all it said within 30 s.
    std::string Ask(const std::string& line) {
        Drain();
        const std::string text = line + "\n";
        if (socket_ < 0 || write(socket_, text.data(), text.size()) < 0) return std::string();
        std::string said;
        char buffer[4096];
        PollFor(
            [&] {
                const ssize_t n = recv(socket_, buffer, sizeof(buffer), 0);
                if (n > 0) said.append(buffer, static_cast<size_t>(n));
                const size_t echo = said.find(line);
                return echo != std::string::npos && said.find("(qemu)", echo) != std::string::npos;
            },
            30);
        return said;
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

// How often `what` occurs in `text`.
inline int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A private folder for QEMU's files, removed with everything in it.
struct TempDir {
    std::string path;
    TempDir() {
        char pattern[] = "/tmp/korvane_qemu_XXXXXX";
        if (mkdtemp(pattern) != nullptr) path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};

// One interrupt controller as QEMU's `info pic` reports it.
struct QemuPic {
    bool found = false;
    unsigned imr = 0, isr = 0, irq_base = 0;
};

// The "picN: irr=.. imr=.. isr=.. hprio=.. irq_base=.." line of controller N
// (0 the master, 1 the slave).
inline QemuPic ParseInfoPic(const std::string& said, int n) {
    QemuPic p;
    const std::string key = "\npic" + std::to_string(n) + ": ";  // not the "ioapic0: " line
    const size_t at = said.find(key);
    if (at == std::string::npos) return p;
    unsigned irr = 0, hprio = 0;
    p.found = std::sscanf(said.c_str() + at + key.size(), "irr=%x imr=%x isr=%x hprio=%u irq_base=%x", &irr, &p.imr,
                          &p.isr, &hprio, &p.irq_base) == 5;
    return p;
}

// Writes `bytes` to `path`; false when it could not.
inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// The FreeDOS boot floppy at `floppy` with `texts` (name, text) and the
// embedded `programs` of ours added by mtools; the reason when it fails.
inline ::testing::AssertionResult FreeDosFloppy(const std::string& floppy,
                                                const std::vector<std::pair<std::string, std::string>>& texts,
                                                const std::vector<const char*>& programs) {
    const std::string boot = ReadText(KORVANE_SHARED_DIR "/fixtures/freedos/freedos-boot-1440k.img");
    if (boot.size() != 1474560u) return ::testing::AssertionFailure() << "the FreeDOS fixture is missing";
    if (!WriteBytes(floppy, std::vector<uint8_t>(boot.begin(), boot.end())))
        return ::testing::AssertionFailure() << "cannot write " << floppy;
    const std::string dir = std::filesystem::path(floppy).parent_path().string();
    std::string names;
    for (const auto& [name, text] : texts) {
        if (!WriteBytes(dir + "/" + name, std::vector<uint8_t>(text.begin(), text.end())))
            return ::testing::AssertionFailure() << "cannot write " << name;
        names += " '" + dir + "/" + name + "'";
    }
    for (const char* program : programs) {
        const EmbeddedFile* file = FindEmbeddedFile(program);
        if (!file) return ::testing::AssertionFailure() << program << " is not embedded";
        if (!WriteBytes(dir + "/" + program, std::vector<uint8_t>(file->data, file->data + file->size)))
            return ::testing::AssertionFailure() << "cannot write " << program;
        names += " '" + dir + "/" + program + "'";
    }
    const std::string command = "MTOOLS_SKIP_CHECK=1 mcopy -o -i '" + floppy + "'" + names + " ::/";
    if (std::system(command.c_str()) != 0) return ::testing::AssertionFailure() << "mcopy failed: " << command;
    return ::testing::AssertionSuccess();
}

}  // namespace qemu_checker
