// Program entry: hands the whole run to the application module.
#include <csignal>

#include "app/application.h"

int main(int argc, char** argv) {
    // Past a file-size limit a write must fail with EFBIG and be reported
    // like a full disk; the default action would kill the process and leave
    // its temporary files behind.
    std::signal(SIGXFSZ, SIG_IGN);
    return application_main(argc, argv);
}
