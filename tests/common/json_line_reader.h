#pragma once
// Reads the next newline-ended line or JSON message a child program writes on
// `fd`, keeping what follows it in `pending`.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// The next whole line without its newline; nothing after `ms` without one, or
// when the program closes its end.
inline std::optional<std::string> ReadTextLine(int fd, std::string& pending, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        size_t nl = pending.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            return line;
        }
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) continue;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        pending.append(buf, static_cast<size_t>(n));
    }
}

// The next line parsed as JSON: null after `ms` without a whole line or at
// the end of the output, discarded when the line is not JSON.
inline nlohmann::json ReadJsonLine(int fd, std::string& pending, int ms) {
    std::optional<std::string> line = ReadTextLine(fd, pending, ms);
    if (!line) return nlohmann::json();
    return nlohmann::json::parse(*line, nullptr, false);
}

// Whether a line the program wrote on its protocol channel is a JSON-RPC 2.0
// message: anything else there breaks the client reading it.
inline bool IsJsonRpcLine(const std::string& line) {
    nlohmann::json message = nlohmann::json::parse(line, nullptr, false);
    return message.is_object() && message.value("jsonrpc", "") == "2.0" &&
           (message.contains("id") || message.contains("method"));
}
