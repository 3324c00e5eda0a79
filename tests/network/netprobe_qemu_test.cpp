// An independent check of the NE2000: NETPROBE.COM (reset, PROM, ring,
// DHCP, ARP and ping with REP OUTSW / REP INSW, interrupts counted) runs
// on the built-in FreeDOS disk in qemu-system-i386 with its ne2k_isa at
// 300h, IRQ 10 (on QEMU's ISA-only PC, where that line is edge-triggered as
// on an ISA bus; the PCI PC makes IRQ 10 level-triggered), whose frames travel as UDP datagrams on 127.0.0.1 to this
// test, which answers them through our own switch and gateway. The same
// program then runs in our program; apart from the card's address both print
// the same ring headers, answers, interrupt count and registers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/mcp_program.h"
#include "dos/builtin_disk.h"
#include "base/embedded_files.h"
#include "net/net_switch.h"

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Done(const std::string& text) {
    return text.find("NET OK") != std::string::npos || text.find("NET FAIL") != std::string::npos;
}

// The program's "NET ..." lines but the one with the card's address.
std::vector<std::string> ProbeLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("NET ", 0) != 0 || line.rfind("NET MAC ", 0) == 0) continue;
        // QEMU's CR keeps the last command written where ours, done with a
        // remote DMA, reads it as complete (bit 5); and QEMU has no local DMA
        // address (it reads 0). The rest of the register line is compared.
        if (line.rfind("NET REG ", 0) == 0 && line.size() > 16) line.replace(8, 8, "-- -- --");
        lines.push_back(line);
    }
    return lines;
}

int UdpSocket(uint16_t* port) {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    *port = ntohs(a.sin_port);
    return fd;
}

uint16_t FreeUdpPort() {
    uint16_t port = 0;
    const int fd = UdpSocket(&port);
    if (fd >= 0) close(fd);
    return port;
}

int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Our switch on the test's side of the datagrams: frames from QEMU enter
// machine port 1, what the gateway sends back to port 1 goes to QEMU.
struct Responder {
    NetSwitch sw;
    int fd = -1;
    sockaddr_in qemu{};
    Responder() {
        sw.deliver = [](void* user, int port, const uint8_t* frame, uint32_t length) {
            Responder* r = static_cast<Responder*>(user);
            if (port == 1) sendto(r->fd, frame, length, 0, reinterpret_cast<const sockaddr*>(&r->qemu), sizeof r->qemu);
        };
        sw.deliver_user = this;
        sw.port_open[1] = 1;
    }
    // Answers what has arrived within `ms`.
    void Serve(int ms) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return;
        uint8_t frame[2048];
        for (;;) {
            const ssize_t n = recv(fd, frame, sizeof frame, MSG_DONTWAIT);
            if (n <= 0) break;
            sw.Forward(1, frame, static_cast<uint32_t>(n));
        }
    }
};

TEST(NetprobeQemu, RingHeadersAndAnswersAgreeWithQemuNe2kIsa) {
    const EmbeddedFile* probe = FindEmbeddedFile("NETPROBE.COM");
    ASSERT_NE(probe, nullptr) << "NETPROBE.COM is not built into the program";
    char pattern[] = "/tmp/korvane_ne2k_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;

    // The built-in FreeDOS disk, starting the probe.
    const std::string image = dir + "/FreeDOS.hdd";
    ASSERT_TRUE(BuildBuiltInDosDisk(image, 0, nullptr, nullptr, true));
    std::ofstream(dir + "/NETPROBE.COM", std::ios::binary)
        .write(reinterpret_cast<const char*>(probe->data), probe->size);
    std::ofstream(dir + "/AUTOEXEC.BAT", std::ios::binary) << "@C:\\NETPROBE.COM\r\n";
    const std::string mtools = "MTOOLS_SKIP_CHECK=1 mcopy -o -i '" + image + "@@32256' ";
    ASSERT_EQ(Shell(mtools + "'" + dir + "/NETPROBE.COM' ::NETPROBE.COM"), 0) << "mtools is needed";
    ASSERT_EQ(Shell(mtools + "'" + dir + "/AUTOEXEC.BAT' ::AUTOEXEC.BAT"), 0);

    Responder responder;
    uint16_t our_port = 0;
    responder.fd = UdpSocket(&our_port);
    ASSERT_GE(responder.fd, 0);
    const uint16_t qemu_port = FreeUdpPort();
    responder.qemu.sin_family = AF_INET;
    responder.qemu.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    responder.qemu.sin_port = htons(qemu_port);

    const std::string console = dir + "/e9.txt";
    std::vector<std::string> args = {
        "qemu-system-i386",
        "-machine",
        "isapc",
        "-display",
        "none",
        "-m",
        "16",
        "-drive",
        "file=" + image + ",format=raw,if=ide",
        "-boot",
        "c",
        "-debugcon",
        "file:" + console,
        "-netdev",
        "socket,id=n0,udp=127.0.0.1:" + std::to_string(our_port) + ",localaddr=127.0.0.1:" + std::to_string(qemu_port),
        "-device",
        "ne2k_isa,netdev=n0,iobase=0x300,irq=10,mac=02:4b:52:56:00:02",
        "-monitor",
        "none",
        "-serial",
        "none",
        "-parallel",
        "none",
    };
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    std::string theirs;
    bool exited = false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (std::chrono::steady_clock::now() < end) {
        responder.Serve(20);
        theirs = ReadText(console);
        if (Done(theirs)) break;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
    }
    if (!exited) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    close(responder.fd);
    ASSERT_FALSE(exited) << "qemu-system-i386 (Debian package qemu-system-x86) is needed";
    ASSERT_NE(theirs.find("NET OK"), std::string::npos) << theirs;

    // The same program in ours.
    std::filesystem::create_directories(dir + "/home/game");
    std::ofstream(dir + "/home/game/NET.COM", std::ios::binary)
        .write(reinterpret_cast<const char*>(probe->data), probe->size);
    ASSERT_TRUE(
        WriteScratchSettings(dir + "/home", "[Machine]\nNetworkCard = 1\nNetworkPort = 768\nNetworkIRQ = 10\n"));
    std::string ours;
    {
        StdioProgram p;
        ASSERT_TRUE(p.Start(dir + "/home", {"--run", "NET.COM", dir + "/home/game"}));
        for (int i = 0; i < 20000 && !Done(ours); ++i)
            ours = p.Call("get_program_output", nlohmann::json::object()).value("text", "");
    }
    ASSERT_NE(ours.find("NET OK"), std::string::npos) << ours;
    const std::vector<std::string> their_lines = ProbeLines(theirs);
    EXPECT_EQ(their_lines.size(), 10u) << theirs;
    EXPECT_EQ(ProbeLines(ours), their_lines) << "ours:\n" << ours << "\nQEMU's:\n" << theirs;
    EXPECT_NE(theirs.find("NET MAC 024B52560002"), std::string::npos) << theirs;
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
