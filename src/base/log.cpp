#include "base/log.h"

#include <cstdarg>
#include <cstdio>

std::atomic<bool> log_quiet{false};

namespace Log {

void Print(const char* format, ...) {
    char buffer[512];
    buffer[0] = '\0';
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        // vsnprintf cuts at 511 bytes and always terminates.
        std::vsnprintf(buffer, sizeof(buffer), format, args);
        va_end(args);
    }
    if (log_quiet.load(std::memory_order_relaxed)) return;
    // One printf call per line: the C library's stream lock keeps lines from
    // different threads whole.
    std::printf("%s\n", buffer);
    std::fflush(stdout);
}

}  // namespace Log
