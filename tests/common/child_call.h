#pragma once
// Runs a call in a forked child, so that a call which blocks shows as a
// failure instead of hanging the test: the child's answer, or nullopt when
// it had not ended within a generous bound (it is then killed).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <thread>

inline std::optional<bool> CallInChild(const std::function<bool()>& call, int limit_ms = 20000) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t child = fork();
    if (child == 0) _exit(call() ? 0 : 1);
    if (child < 0) return std::nullopt;
    int status = 0;
    for (int waited = 0; waited < limit_ms; waited += 5) {
        if (waitpid(child, &status, WNOHANG) == child)
            return WIFEXITED(status) ? std::optional<bool>(WEXITSTATUS(status) == 0) : std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return std::nullopt;
}
