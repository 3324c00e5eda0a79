#include "common/gl_window.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

namespace {

pid_t g_server = -1;
bool g_tried = false;
bool g_ok = false;
std::string g_error;
#ifdef KORVANE_HAVE_SDL3
SDL_Window* g_window = nullptr;
SDL_GLContext g_context = nullptr;
#endif

// Starts Xvfb on a free display; it writes the display number to the pipe
// once it accepts connections, so there is nothing to guess about timing.
bool StartServer() {
    int fds[2];
    if (pipe(fds) != 0) {
        g_error = "pipe failed";
        return false;
    }
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        g_error = "fork failed";
        return false;
    }
    if (pid == 0) {
        close(fds[0]);
        // A test that crashes must not leave the server behind holding the
        // test runner's output pipe (the runner would wait on it for ever).
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
        std::string fd = std::to_string(fds[1]);
        // -noreset: by default the server resets when its last client leaves,
        // and a run that connects during the reset is refused ("x11 not
        // available" on a loaded machine).
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset",
               "+extension", "GLX", (char*)nullptr);
        _exit(127);
    }
    close(fds[1]);
    g_server = pid;
    std::string number;
    // Generous bound for a loaded machine; Xvfb normally answers at once.
    for (int waited = 0; waited < 120000;) {
        pollfd p{fds[0], POLLIN, 0};
        int r = poll(&p, 1, 1000);
        if (r == 0) {
            waited += 1000;
            continue;
        }
        char c;
        ssize_t n = read(fds[0], &c, 1);
        if (n <= 0) break;
        if (c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        g_error = "Xvfb did not report a display (is the xvfb package installed?)";
        return false;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

}  // namespace

void gl_window_close() {
#ifdef KORVANE_HAVE_SDL3
    if (g_context) SDL_GL_DestroyContext(g_context);
    if (g_window) SDL_DestroyWindow(g_window);
    g_context = nullptr;
    g_window = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
#endif
    if (g_server > 0) {
        kill(g_server, SIGTERM);
        waitpid(g_server, nullptr, 0);
        g_server = -1;
    }
}

bool gl_window_open(std::string* error) {
    if (!g_tried) {
        g_tried = true;
#ifdef KORVANE_HAVE_SDL3
        if (StartServer()) {
            std::atexit(gl_window_close);
            SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "x11");
            if (!SDL_InitSubSystem(SDL_INIT_VIDEO)) {
                g_error = std::string("SDL video: ") + SDL_GetError();
            } else {
                SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
                SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
                SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
                SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
                g_window = SDL_CreateWindow("korvane test", 1920, 1080, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
                if (!g_window) {
                    g_error = std::string("SDL window: ") + SDL_GetError();
                } else if (!(g_context = SDL_GL_CreateContext(g_window))) {
                    g_error = std::string("OpenGL 3.3 context: ") + SDL_GetError();
                } else {
                    SDL_GL_MakeCurrent(g_window, g_context);
                    g_ok = true;
                }
            }
        }
#else
        g_error = "built without SDL3";
#endif
    }
    if (error) *error = g_error;
#ifdef KORVANE_HAVE_SDL3
    // A test that made its own window's context current and destroyed it
    // leaves none current: this window's context is current again.
    if (g_ok) SDL_GL_MakeCurrent(g_window, g_context);
#endif
    return g_ok;
}
