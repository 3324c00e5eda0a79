#pragma once
// Shared by the desktop tests that run the program in this process.

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <SDL3/SDL.h>

// SDL keeps its own copy of the environment once it has read it; both are set.
inline void SetDesktopEnv(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1);
    SDL_SetEnvironmentVariable(SDL_GetEnvironment(), name, value.c_str(), true);
}

// A private X server (Xvfb, no window manager) for runs in a real X11
// window: started once, it writes its display number to a pipe when it
// accepts connections, and DISPLAY then points at it. Ended at exit. False
// when the server did not come up.
inline bool UsePrivateXServer() {
    static int state = 0;  // 0 not tried, 1 running, -1 failed
    static pid_t server = -1;
    if (state != 0) return state > 0;
    state = -1;
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t parent = getpid();
    server = fork();
    if (server < 0) return false;
    if (server == 0) {
        close(fds[0]);
        // A test that crashes must not leave the server behind holding the
        // test runner's output pipe (the runner would wait on it for ever).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        const std::string fd = std::to_string(fds[1]);
        // -noreset: by default the server resets when its last client leaves,
        // and a run that connects during the reset is refused ("x11 not
        // available" on a loaded machine).
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset",
               "+extension", "GLX", (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    // A generous bound for a loaded machine; Xvfb normally answers at once.
    for (int waited = 0; waited < 120000;) {
        pollfd p{fds[0], POLLIN, 0};
        const int r = poll(&p, 1, 1000);
        if (r == 0) {
            waited += 1000;
            continue;
        }
        char c;
        if (r < 0 || read(fds[0], &c, 1) <= 0 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
        return false;
    }
    std::atexit([] {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
    });
    SetDesktopEnv("DISPLAY", ":" + number);
    state = 1;
    return true;
}

// A scratch folder as the user's data folder, a window on the private X
// server (Xvfb, Mesa's software OpenGL; no window manager, so tests send
// focus events themselves) and the disk audio driver writing into the
// folder; returns the folder, empty when the X server did not start.
inline std::string PrepareDesktopRun(const char* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "_XXXXXX";
    std::string dir = mkdtemp(pattern.data());
    SetDesktopEnv("XDG_DATA_HOME", dir);
    SetDesktopEnv("SDL_AUDIO_DRIVER", "disk");
    SetDesktopEnv("SDL_AUDIO_DISK_OUTPUT_FILE", dir + "/audio.raw");
    if (!UsePrivateXServer()) {
        rmdir(dir.c_str());
        return std::string();
    }
    SetDesktopEnv("SDL_VIDEO_DRIVER", "x11");
    return dir;
}
