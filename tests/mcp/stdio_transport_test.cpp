// The line transport over pipes: framing, end of input, the 4 MiB limit,
// stop and failed writes.

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "mcp/mcp_transport.h"

namespace {

struct Pipes {
    int in[2] = {-1, -1};   // transport reads in[0]; the test writes in[1]
    int out[2] = {-1, -1};  // transport writes out[1]; the test reads out[0]
    Pipes() {
        EXPECT_EQ(pipe(in), 0);
        EXPECT_EQ(pipe(out), 0);
    }
    ~Pipes() {
        for (int fd : {in[0], in[1], out[0], out[1]}) {
            if (fd >= 0) close(fd);
        }
    }
    void Write(const std::string& text) {
        ASSERT_EQ(write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    void CloseInput() {
        close(in[1]);
        in[1] = -1;
    }
    std::string ReadOutput() {
        fcntl(out[0], F_SETFL, O_NONBLOCK);
        std::string text;
        char buf[256];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof(buf))) > 0) text.append(buf, n);
        return text;
    }
};

std::vector<std::string> ReadAll(McpStdioTransport& t) {
    std::vector<std::string> lines;
    std::string line;
    while (t.ReadMessage(line)) lines.push_back(line);
    return lines;
}

TEST(McpStdioTransport, Framing) {
    struct Case {
        const char* label;
        std::string input;
        std::vector<std::string> lines;
    } cases[] = {
        {"CRLF", "{\"a\":1}\r\n", {"{\"a\":1}"}},
        {"two CRs keep one", "x\r\r\n", {"x\r"}},
        {"two in one chunk", "one\ntwo\n", {"one", "two"}},
        {"no final newline", "one\nlast", {"one", "last"}},
        {"no CR dropped at the end", "last\r", {"last\r"}},
        {"empty lines", "\n\r\nx\n", {"", "", "x"}},
        {"nothing", "", {}},
    };
    for (auto& c : cases) {
        Pipes p;
        McpStdioTransport t(p.in[0], p.out[1]);
        p.Write(c.input);
        p.CloseInput();
        EXPECT_EQ(ReadAll(t), c.lines) << c.label;
        EXPECT_TRUE(t.InputEnded()) << c.label;  // an end the server finishes cleanly
    }
}

TEST(McpStdioTransport, LineOverFourMiBEndsTheTransport) {
    for (size_t extra : {0, 1}) {
        Pipes p;
        McpStdioTransport t(p.in[0], p.out[1]);
        std::string line(McpStdioTransport::kMaxLine + extra, 'x');
        std::thread writer([&] {
            p.Write(line + "\nnext\n");
            p.CloseInput();
        });
        std::string got;
        bool ok = t.ReadMessage(got);
        if (extra == 0) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(got.size(), McpStdioTransport::kMaxLine);
            EXPECT_TRUE(t.ReadMessage(got));
            EXPECT_EQ(got, "next");
        } else {
            EXPECT_FALSE(ok);              // the over-long text is never handed out
            EXPECT_FALSE(t.InputEnded());  // an error, not the client's end
            // Drain so the writer can finish.
            char buf[65536];
            while (read(p.in[0], buf, sizeof(buf)) > 0) {}
        }
        writer.join();
    }
}

TEST(McpStdioTransport, SendStopAndNotifications) {
    Pipes p;
    McpStdioTransport t(p.in[0], p.out[1]);
    EXPECT_TRUE(t.Send("{\"x\":1}"));
    EXPECT_TRUE(t.AcknowledgeNotification());
    EXPECT_TRUE(t.RejectRequest(nullptr, -32600, "no"));
    EXPECT_TRUE(t.ValidateRequest("tools/list", 1));
    EXPECT_EQ(p.ReadOutput(), "{\"x\":1}\n");  // notifications write nothing

    // A reader waiting on an idle pipe returns soon after Stop.
    std::string line;
    auto started = std::chrono::steady_clock::now();
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        t.Stop();
    });
    EXPECT_FALSE(t.ReadMessage(line));
    stopper.join();
    EXPECT_FALSE(t.InputEnded());
    // Only a bound against a reader that ignores the stop and hangs.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_FALSE(t.Send("late"));
    EXPECT_FALSE(t.AcknowledgeNotification());
    EXPECT_EQ(p.ReadOutput(), "");
}

TEST(McpStdioTransport, WriteToClosedReaderFailsWithoutKillingTheProcess) {
    Pipes p;
    McpStdioTransport t(p.in[0], p.out[1]);
    close(p.out[0]);
    p.out[0] = -1;
    EXPECT_FALSE(t.Send("lost"));  // EPIPE, not SIGPIPE
    EXPECT_FALSE(t.Send("again"));
    std::string line;
    p.Write("ignored\n");
    EXPECT_FALSE(t.ReadMessage(line));  // a failed write ends reading too
}

}  // namespace
