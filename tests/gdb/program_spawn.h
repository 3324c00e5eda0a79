#pragma once
// The built program as a child of the test: started with its own settings
// folder, its standard output and error in one log file, waited for with a
// bound.

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A child with its standard output and error in `log`.
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& home, const std::string& log) {
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        if (chdir(home.c_str()) != 0) _exit(126);
        FILE* in = freopen("/dev/null", "r", stdin);
        FILE* out = freopen(log.c_str(), "w", stdout);
        (void)in;
        (void)out;
        dup2(fileno(stdout), 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// Waits for the child's end up to `limit_ms`; -1000 when it had to be killed.
inline int WaitExit(pid_t pid, int limit_ms) {
    int status = 0;
    for (int waited = 0; waited < limit_ms; waited += 10) {
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1000;
}
