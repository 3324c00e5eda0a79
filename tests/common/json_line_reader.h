#pragma once
// Reads the next newline-ended JSON message a child program writes on `fd`,
// keeping what follows it in `pending`. Null after `ms` without a whole line,
// or when the program closes its end.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

inline nlohmann::json ReadJsonLine(int fd, std::string& pending, int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        size_t nl = pending.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            return nlohmann::json::parse(line, nullptr, false);
        }
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (left <= 0) return nlohmann::json();
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) <= 0) continue;
        char buf[65536];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return nlohmann::json();
        pending.append(buf, static_cast<size_t>(n));
    }
}
