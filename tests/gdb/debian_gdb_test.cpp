// Debian's own gdb against the built program: a boot sector of ours on a
// floppy, the program started headless with its GDB server, and a gdb batch
// script that connects, reads the architecture and the registers, resets the
// machine, stops at the boot sector, reads it, single-steps, watches a write,
// writes memory, runs monitor commands and detaches. A second connection then
// finds the machine running on.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/boot_machine.h"
#include "base/embedded_files.h"
#include "gdb_client.h"
#include "program_spawn.h"
#include "common/free_port.h"

namespace {

// The text after `marker` up to the next "==" marker line.
std::string Section(const std::string& out, const std::string& marker) {
    // Each marker occupies a whole line, "==", the name and a newline, hence the + 3 below: for
    // "arch" the text starts 4 + 3 = 7 characters after the match. A missing marker gives an empty
    // string.
    const size_t at = out.find("==" + marker + "\n");
    if (at == std::string::npos) return "";
    const size_t start = at + marker.size() + 3;
    const size_t end = out.find("\n==", start);
    // The + 1 keeps the newline that ends the section's last line. With no later marker the
    // section runs to the end of the output.
    return out.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
}

// The bytes of gdb's "x/Nxb" lines ("0x7c00:\t0xeb\t0x07...").
std::vector<unsigned> DumpBytes(const std::string& text) {
    std::vector<unsigned> bytes;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        // Only lines that start with an address and have a colon count, so other gdb messages in
        // the section are skipped. "0x7c00:\t0xeb\t0x07" yields {0xeb, 0x07}; a word after the
        // colon that is not hex makes stoul throw.
        if (line.rfind("0x", 0) != 0 || colon == std::string::npos) continue;
        std::istringstream words(line.substr(colon + 1));
        std::string word;
        while (words >> word) bytes.push_back(unsigned(std::stoul(word, nullptr, 16)));
    }
    return bytes;
}

// One program process serves three connections in turn: a polling client, gdb, and a last client.
// ASSERT guards results that later steps depend on, while EXPECT lets the remaining checks and the
// shutdown still run.
TEST(DebianGdb, DebugsOurBootSectorAndLeavesTheMachineRunning) {
    const EmbeddedFile* sector = FindEmbeddedFile("GDBBOOT.BIN");
    ASSERT_NE(sector, nullptr);
    ASSERT_EQ(sector->size, 512u);
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/korvane_gdbe2e_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string image = dir + "/boot.img";
    {
        const std::vector<uint8_t> floppy = FloppyWithBootSector(sector->data, sector->size);
        // The inner scope closes the stream, so the whole image is on disk before the program
        // opens it.
        std::ofstream out(image, std::ios::binary);
        out.write(reinterpret_cast<const char*>(floppy.data()), std::streamsize(floppy.size()));
    }
    const uint32_t port = FreePort();
    const std::string program_log = dir + "/korvane.log";
    const pid_t program = Spawn({std::string(KORVANE_BINARY_DIR) + "/bin/korvane", "--headless", "--gdb", "--gdb-port",
                                 std::to_string(port), "--fd1", image},
                                dir, program_log);
    // This also protects the kill() at the end, where a pid of 0 or below would signal a group of
    // processes.
    ASSERT_GT(program, 0);
    // The server's readiness line, not a guess at the start-up time.
    const std::string ready = "[GDB] Remote server listening on 127.0.0.1:" + std::to_string(port);
    bool listening = false;
    for (int waited = 0; waited < 60000 && !listening; waited += 10) {
        listening = ReadText(program_log).find(ready) != std::string::npos;
        if (!listening) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(listening) << ReadText(program_log);

    // The firmware's start-up runs in 32-bit protected mode; gdb is to meet
    // the booted machine in real mode, so a first client waits (without
    // stopping anything) for the boot sector's store.
    {
        GdbClient early;
        ASSERT_TRUE(early.Connect(port));
        std::string value;
        const auto start = std::chrono::steady_clock::now();
        while (value != "5a" && std::chrono::steady_clock::now() - start < std::chrono::seconds(120)) {
            // "m500,1" asks for one byte at hex address 0x500, and the reply is two lowercase hex
            // digits. Any other reply just means another poll until the deadline.
            ASSERT_TRUE(early.Send(GdbClient::Frame("m500,1")));
            value = early.ReadPacket();
            if (value != "5a") std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(value, "5a");
    }
    const std::string script = dir + "/script.gdb";
    {
        std::ofstream s(script);
        // The doubled backslash leaves "\n" for gdb's echo to turn into a line end, while the
        // plain one ends the script command. Width 0 stops gdb from wrapping lines that are
        // searched below. gdb can't know that a monitor command changed the registers, so its
        // cache is flushed after the reset. The first breakpoint is deleted before the watch so
        // that only the write can stop the machine, and tbreak removes itself once hit.
        s << "set pagination off\nset confirm off\nset width 0\nset height 0\n"
          << "target remote 127.0.0.1:" << port << "\n"
          << "echo ==arch\\n\nshow architecture\n"
          << "echo ==regs\\n\ninfo all-registers\n"
          << "echo ==reset\\n\nmonitor reset\nmaint flush register-cache\n"
          << "break *0x7c00\ncontinue\n"
          << "echo ==pc1\\n\np/x $pc\n"
          << "echo ==image\\n\nx/16xb 0x7c00\n"
          << "echo ==signature\\n\nx/2xb 0x7dfe\n"
          << "echo ==step\\n\nstepi\np/x $pc\n"
          << "delete\n"
          << "echo ==watch\\n\nwatch *(unsigned char*)0x500\ncontinue\ndelete\n"
          << "echo ==poke\\n\nset {unsigned char}0x600 = 0xa5\nx/1xb 0x600\n"
          << "echo ==screen\\n\nmonitor screen\n"
          << "echo ==help\\n\nmonitor help\n"
          << "echo ==loop\\n\ntbreak *0x7c03\ncontinue\np/x $pc\n"
          << "echo ==detach\\n\ndetach\n"
          << "echo ==end\\n\n";
    }
    const std::string gdb_log = dir + "/gdb.log";
    // -nx keeps the user's gdb init files out of the run.
    const pid_t gdb = Spawn({"gdb", "-batch", "-nx", "-x", script}, dir, gdb_log);
    ASSERT_GT(gdb, 0);
    const int gdb_exit = WaitExit(gdb, 240000);
    const std::string out = ReadText(gdb_log);
    EXPECT_EQ(gdb_exit, 0) << out;

    EXPECT_NE(Section(out, "arch").find("\"i8086\""), std::string::npos) << out;
    // The leading newline lets the first register match too. With the newline before and the space
    // after, only a whole name at the start of a line counts.
    const std::string regs = "\n" + Section(out, "regs");
    for (const char* name :
         {"eax", "ecx", "edx",   "ebx",   "esp",  "ebp",   "esi",   "edi",   "eip",   "eflags", "cs",
          "ss",  "ds",  "es",    "fs",    "gs",   "st0",   "st1",   "st2",   "st3",   "st4",    "st5",
          "st6", "st7", "fctrl", "fstat", "ftag", "fiseg", "fioff", "foseg", "fooff", "fop"})
        EXPECT_NE(regs.find("\n" + std::string(name) + " "), std::string::npos) << name << "\n" << regs;
    EXPECT_NE(Section(out, "reset").find("reset"), std::string::npos) << out;
    EXPECT_NE(Section(out, "pc1").find("= 0x7c00"), std::string::npos) << out;
    const std::vector<unsigned> head = DumpBytes(Section(out, "image"));
    ASSERT_EQ(head.size(), 16u) << out;
    for (size_t i = 0; i < head.size(); ++i) EXPECT_EQ(head[i], sector->data[i]) << i;
    // 0x7dfe is 0x7c00 + 510, the last two bytes of the 512-byte sector.
    EXPECT_EQ(DumpBytes(Section(out, "signature")), (std::vector<unsigned>{0x55, 0xAA})) << out;
    // The jump EB 07 is two bytes long, so it lands at 0x7c00 + 2 + 7 = 0x7c09.
    EXPECT_NE(Section(out, "step").find("= 0x7c09"), std::string::npos) << out;  // past the first jump
    // 90 is 0x5a, the byte the first client waited for. gdb reports a watched value only when it
    // changes, so 0x500 must hold something else when the watch is set.
    EXPECT_NE(Section(out, "watch").find("New value = 90 'Z'"), std::string::npos) << out;
    EXPECT_EQ(DumpBytes(Section(out, "poke")), (std::vector<unsigned>{0xA5})) << out;
    EXPECT_NE(Section(out, "screen").find("KORVANE GDB BOOT"), std::string::npos) << out;
    EXPECT_NE(Section(out, "help").find("Korvane monitor commands:"), std::string::npos) << out;
    // 0x7c03 lies among the bytes the first jump skips, so it is reached only when later code
    // jumps back.
    EXPECT_NE(Section(out, "loop").find("= 0x7c03"), std::string::npos) << out;
    // An error in a gdb script abandons the rest of it, so this marker shows that every command
    // was carried out.
    EXPECT_NE(out.find("==end"), std::string::npos) << out;

    // A second connection finds the machine counting on in its loop.
    GdbClient client;
    bool connected = false;
    for (int waited = 0; waited < 30000 && !connected; waited += 10) {
        connected = client.Connect(port);
        if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(connected);
    ASSERT_TRUE(client.Send(GdbClient::Frame("m504,2")));
    const std::string first = client.ReadPacket();
    // Two bytes make four hex digits, so a three-character error reply such as "E01" fails here.
    ASSERT_EQ(first.size(), 4u) << first;
    std::string later = first;
    const auto start = std::chrono::steady_clock::now();
    // Only a change is required, not a larger number, so a counter that wraps round does no harm.
    while (later == first && std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(client.Send(GdbClient::Frame("m504,2")));
        later = client.ReadPacket();
    }
    EXPECT_NE(later, first);
    client.Close();

    kill(program, SIGINT);
    // Exit code 0 asks for an orderly end after SIGINT, whose default action would kill the
    // process instead.
    EXPECT_EQ(WaitExit(program, 60000), 0) << ReadText(program_log);
    std::error_code ec;
    // The error_code overload doesn't throw on a file system error, so a failed clean-up can't
    // fail the test.
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
