// Program entry: hands the whole run to the application module.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "app/application.h"

int main(int argc, char** argv) {
    // Started with standard input, output or error closed (a launcher or a
    // service manager may do that), the next file opened would take that
    // number: a disk or a save file written through it would then receive
    // log lines, and a stdio protocol would read a file as its requests.
    // /dev/null holds each closed number instead.
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int held = open("/dev/null", O_RDWR);
            if (held > 2) close(held);
        }
    }
    // Past a file-size limit a write must fail with EFBIG and be reported
    // like a full disk; the default action would kill the process and leave
    // its temporary files behind.
    std::signal(SIGXFSZ, SIG_IGN);
    return application_main(argc, argv);
}
