// The built program's GDB server from outside: a run whose port is taken
// ends at once and says why, and a client that floods the server without
// ever reading its replies cannot keep a SIGTERM from ending the program.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>

#include "common/free_port.h"
#include "gdb_client.h"
#include "program_spawn.h"

namespace {

class GdbProgram : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/korvane_gdbprog_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        log_ = dir_ + "/korvane.log";
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    pid_t Start(uint32_t port) {
        return Spawn({std::string(KORVANE_BINARY_DIR) + "/bin/korvane", "--headless", "--gdb", "--gdb-port",
                      std::to_string(port)},
                     dir_, log_);
    }
    // The server's readiness line, waited for with a generous bound.
    bool WaitListening(uint32_t port) {
        const std::string ready = "[GDB] Remote server listening on 127.0.0.1:" + std::to_string(port);
        for (int waited = 0; waited < 60000; waited += 10) {
            if (ReadText(log_).find(ready) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    std::string dir_, log_;
};

TEST_F(GdbProgram, APortInUseEndsTheRunWithItsReason) {
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    socklen_t length = sizeof a;
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&a), &length), 0);
    const uint32_t port = ntohs(a.sin_port);
    const pid_t program = Start(port);
    ASSERT_GT(program, 0);
    EXPECT_EQ(WaitExit(program, 60000), 1);
    close(taken);
    const std::string log = ReadText(log_);
    EXPECT_NE(log.find("korvane: the GDB server cannot listen on 127.0.0.1:" + std::to_string(port) +
                       ": Address already in use\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Running headless main loop"), std::string::npos) << log;
}

// Memory reads whose replies fill every buffer on the way, and a storm of
// resend requests, from a client that reads nothing: SIGTERM still ends the
// run normally.
TEST_F(GdbProgram, SigtermEndsTheRunWhateverTheClientDoes) {
    const uint32_t port = FreePort();
    const pid_t program = Start(port);
    ASSERT_GT(program, 0);
    ASSERT_TRUE(WaitListening(port)) << ReadText(log_);
    GdbClient client;
    ASSERT_TRUE(client.Connect(port));
    std::string flood = GdbClient::Frame("?");
    // 4096 reads of 4 KiB: 32 MiB of replies.
    for (int i = 0; i < 4096; ++i) flood += GdbClient::Frame("m0,1000");
    flood += std::string(4096, '-');
    ASSERT_TRUE(client.Send(flood));
    // One acknowledgement shows the server is taking the flood; nothing
    // more is ever read.
    char c = 0;
    ASSERT_TRUE(client.ReadByte(c, nullptr));
    kill(program, SIGTERM);
    EXPECT_EQ(WaitExit(program, 60000), 0) << ReadText(log_);
}

}  // namespace
