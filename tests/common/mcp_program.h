#pragma once
// The built program under --headless --mcp-stdio, driven on pipes: one
// JSON-RPC message per line. HOME, XDG_DATA_HOME and the working folder are
// the caller's scratch folder, so its settings never touch the user's.

#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "json_line_reader.h"

// Writes the settings file the program finds in the scratch folder's data
// folder (XDG_DATA_HOME is <home>/data): a file without its version would be
// replaced by the defaults, so the version line comes first.
inline bool WriteScratchSettings(const std::string& home, const std::string& sections) {
    std::error_code ec;
    const std::string folder = home + "/data/Velmarch/Korvane";
    std::filesystem::create_directories(folder, ec);
    std::ofstream ini(folder + "/config.ini");
    ini << "[General]\nVersion = 1\n" << sections;
    return bool(ini);
}

// Standard output of an --mcp-stdio run: every line on it a JSON-RPC
// message, the last one ended by its newline, whatever else the run printed.
inline void ExpectOnlyJsonRpcLines(const std::string& out) {
    size_t start = 0;
    for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string line = out.substr(start, nl - start);
        EXPECT_TRUE(IsJsonRpcLine(line)) << "standard output carried a line that is not JSON-RPC: " << line;
    }
    EXPECT_EQ(out.substr(start), "") << "standard output ended inside a line";
}

class StdioProgram {
public:
    ~StdioProgram() { Stop(); }

    // How long Call and Next wait for a line: the deadline only guards a hung
    // program.
    int timeout_ms = 60000;
    // The answer to initialize.
    nlohmann::json hello;
    // Where the program's standard error goes; empty: nowhere.
    std::string stderr_path;

    // Starts the program with `args` after --headless --mcp-stdio and
    // initialises the session. A `file_size_limit` above 0 is put on the
    // program as `ulimit -f` would.
    bool Start(const std::string& home, const std::vector<std::string>& args, rlim_t file_size_limit = 0) {
        int in[2], out[2];
        // Close-on-exec: a second program started later must not hold this
        // one's pipes open (its standard input would never reach its end).
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return false;
        const std::string program = std::string(KORVANE_BINARY_DIR) + "/bin/korvane";
        pid_ = fork();
        if (pid_ == 0) {
            setenv("HOME", home.c_str(), 1);
            setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
            if (chdir(home.c_str()) != 0) _exit(126);
            if (file_size_limit > 0) {
                struct rlimit limit = {file_size_limit, file_size_limit};
                if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
            }
            dup2(in[0], 0);
            dup2(out[1], 1);
            int null = stderr_path.empty() ? open("/dev/null", O_WRONLY)
                                           : open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(null, 2);
            close(in[1]);
            close(out[0]);
            std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("--headless"),
                                    const_cast<char*>("--mcp-stdio")};
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = in[1];
        from_ = out[0];
        if (pid_ < 0) return false;
        Send(nlohmann::json::parse(
            R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})"));
        hello = Next();
        return hello.contains("result");
    }

    void Send(const nlohmann::json& message) {
        std::string line = message.dump() + "\n";
        ASSERT_EQ(write(to_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

    // Sends a tool call without waiting for its answer; returns its id.
    int Request(const std::string& name, const nlohmann::json& arguments) {
        const int id = ++last_id_;
        Send({{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "tools/call"},
              {"params", {{"name", name}, {"arguments", arguments}}}});
        return id;
    }

    // A tool call's answer text parsed; null when the program answers
    // nothing in time, or not a tool result.
    nlohmann::json Call(const std::string& name, const nlohmann::json& arguments) {
        const int id = Request(name, arguments);
        nlohmann::json answer = Next();
        if (answer.is_null() || answer.value("id", -1) != id || !answer.contains("result")) return nlohmann::json();
        const nlohmann::json& content = answer["result"]["content"];
        if (!content.is_array() || content.empty() || !content[0].contains("text")) return nlohmann::json();
        return nlohmann::json::parse(content[0]["text"].get<std::string>(), nullptr, false);
    }

    // The next message; a line on standard output that is not a JSON-RPC
    // message fails the test, since it would break a real client.
    nlohmann::json Next() {
        std::optional<std::string> line = ReadTextLine(from_, pending_, timeout_ms);
        if (!line) return nlohmann::json();
        EXPECT_TRUE(IsJsonRpcLine(*line)) << "standard output carried a line that is not JSON-RPC: " << *line;
        return nlohmann::json::parse(*line, nullptr, false);
    }

    // The program's process, for signals (-1 when none runs).
    pid_t Pid() const { return pid_; }

    // Waits for the process to end (after a signal) and collects it; its
    // wait status, or -1 when none runs.
    int WaitForExit() {
        int status = -1;
        if (pid_ > 0 && waitpid(pid_, &status, 0) != pid_) status = -1;
        pid_ = -1;
        return status;
    }

    // kill -9, and the process collected.
    void Kill() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Once the program has ended: what it left unread on standard output
    // must be JSON-RPC lines too, the last one ended by its newline. It takes
    // only what is already in the pipe.
    void CheckRemainingOutput() {
        if (from_ < 0) return;
        for (;;) {
            pollfd p{from_, POLLIN, 0};
            if (poll(&p, 1, 0) <= 0) break;
            char buf[65536];
            ssize_t n = read(from_, buf, sizeof buf);
            if (n <= 0) break;
            pending_.append(buf, static_cast<size_t>(n));
        }
        ExpectOnlyJsonRpcLines(pending_);
        pending_.clear();
    }

    // Ends the session: end of input, then SIGKILL when it does not go.
    void Stop() { Finish(); }

    // Stop, giving the program's wait status; -1 when it had to be killed
    // or none ran.
    int Finish() {
        if (to_ >= 0) close(to_);
        to_ = -1;
        int status = -1;
        if (pid_ > 0) {
            pid_t done = 0;
            for (int i = 0; i < 1500 && (done = waitpid(pid_, &status, WNOHANG)) == 0; ++i) usleep(20000);
            if (done == 0) {
                Kill();
                status = -1;
            } else {
                pid_ = -1;
                CheckRemainingOutput();
            }
        }
        pid_ = -1;
        if (from_ >= 0) close(from_);
        from_ = -1;
        return status;
    }

    // The text screen's rows joined with newlines.
    std::string Screen() {
        nlohmann::json screen = Call("get_text_screen", nlohmann::json::object());
        std::string text;
        if (!screen.contains("lines")) return text;
        for (const nlohmann::json& line : screen["lines"]) text += line.get<std::string>() + "\n";
        return text;
    }

    // Steps `step` frames at a time until `wanted` shows on the text screen;
    // the frames it took, or 0 when `limit` frames pass without it (or the
    // program stops answering).
    int StepUntilScreenShows(const std::string& wanted, int limit, int step) {
        for (int frames = 0; frames < limit;) {
            nlohmann::json answer = Call("debug_step_frame", {{"frames", step}});
            if (answer.is_null() || answer.value("frames", 0) <= 0) return 0;
            frames += answer["frames"].get<int>();
            if (Screen().find(wanted) != std::string::npos) return frames;
        }
        return 0;
    }

private:
    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    int last_id_ = 0;
    std::string pending_;
};
