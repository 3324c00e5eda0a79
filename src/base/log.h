#pragma once

#include <atomic>

// While set, Log::Print writes nothing. Standard output then belongs to the
// MCP server's JSON-RPC stream, which a stray log line would corrupt.
extern std::atomic<bool> log_quiet;

namespace Log {

// Formats with the printf rules into a 512-byte stack buffer (longer text is
// cut to 511 bytes) and writes it plus a newline to standard output, flushed
// at once. Safe from any thread; allocates nothing.
//
// Error lines follow the form
//   Log::Print("ERROR [%s:%d] Failed to ...", __FILE__, __LINE__, ...);
void Print(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace Log
