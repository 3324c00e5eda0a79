// Feeds what a GDB client could send to the server's receive path, cut into
// chunks of the sizes the input's bytes pick: framing, checksums, escapes,
// interrupts, resend requests and overlong packets, with and without
// acknowledgements. Every packet that comes out is framed again as the
// server frames its replies and fed to a second server, which must hand
// back the same bytes: escaping and unescaping agree for any data. Seeds
// are in fuzz/corpus_gdb.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gdb/gdb_server.h"

namespace {

// The framing SendPacket uses, without a socket.
std::string Frame(const std::string& data) {
    std::string framed = "$";
    uint8_t sum = 0;
    for (char c : data) {
        if (c == '#' || c == '$' || c == '*' || c == '}') {
            framed += '}';
            c = char(c ^ 0x20);
            sum = uint8_t(sum + uint8_t('}'));
        }
        framed += c;
        sum = uint8_t(sum + uint8_t(c));
    }
    static const char kHex[] = "0123456789abcdef";
    framed += '#';
    framed += kHex[sum >> 4];
    framed += kHex[sum & 15];
    return framed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    GdbServer server;
    server.SetNoAckMode(data[0] & 1);
    size_t at = 1;
    while (at < size) {
        const size_t n = std::min<size_t>(size - at, 1 + (data[at] & 0x3F) * 16);
        server.Receive(reinterpret_cast<const char*>(data) + at, n);
        at += n;
    }
    std::string packet;
    while (server.PopPacket(0, packet)) {
        if (packet.size() > GdbServer::kMaxPacketBytes) std::abort();
        GdbServer echo;
        const std::string framed = Frame(packet);
        echo.Receive(framed.data(), framed.size());
        std::string back;
        if (!echo.PopPacket(0, back) && framed.size() <= GdbServer::kMaxPacketBytes) std::abort();
        if (framed.size() <= GdbServer::kMaxPacketBytes && back != packet) std::abort();
    }
    return 0;
}
