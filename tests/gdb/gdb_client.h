#pragma once
// A raw remote-protocol client on a loopback socket: frames packets, reads
// acknowledgements and whole reply packets with their checksums checked.
// Every read waits up to a generous bound and never a fixed time.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

class GdbClient {
public:
    ~GdbClient() { Close(); }

    static std::string Checksum(const std::string& raw) {
        unsigned sum = 0;
        for (unsigned char c : raw) sum = (sum + c) & 0xFF;
        char text[3];
        std::snprintf(text, sizeof text, "%02x", sum);
        return text;
    }
    // "$data#xx" with the data escaped as the protocol asks.
    static std::string Frame(const std::string& data) {
        std::string raw;
        for (char c : data) {
            if (c == '#' || c == '$' || c == '}' || c == '*') {
                raw += '}';
                raw += char(c ^ 0x20);
            } else {
                raw += c;
            }
        }
        return "$" + raw + "#" + Checksum(raw);
    }

    bool Connect(uint32_t port, const char* address = "127.0.0.1") {
        Close();
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, address, &a.sin_addr);
        return fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        pending_.clear();
    }
    bool Send(const std::string& bytes) {
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }

    // One byte, polling `pump` between short waits, up to `limit_ms`.
    bool ReadByte(char& c, const std::function<void()>& pump, int limit_ms = 30000) {
        for (int waited = 0; pending_.empty(); waited += 5) {
            if (waited > limit_ms) return false;
            if (pump) pump();
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 5) > 0) {
                char buffer[8192];
                const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
                if (n <= 0) return false;
                pending_.append(buffer, size_t(n));
            }
        }
        c = pending_[0];
        pending_.erase(0, 1);
        return true;
    }
    // The data of the next packet (acknowledgements before it skipped), with
    // escapes undone; "<bad checksum>" or "<none>" when it goes wrong.
    std::string ReadPacket(const std::function<void()>& pump = nullptr, int limit_ms = 30000) {
        char c = 0;
        do {
            if (!ReadByte(c, pump, limit_ms)) return "<none>";
        } while (c != '$');
        std::string raw;
        for (;;) {
            if (!ReadByte(c, pump, limit_ms)) return "<none>";
            if (c == '#') break;
            raw += c;
        }
        std::string sum(2, ' ');
        if (!ReadByte(sum[0], pump, limit_ms) || !ReadByte(sum[1], pump, limit_ms)) return "<none>";
        if (sum != Checksum(raw)) return "<bad checksum>";
        std::string data;
        for (size_t i = 0; i < raw.size(); ++i)
            data += raw[i] == '}' && i + 1 < raw.size() ? char(raw[++i] ^ 0x20) : raw[i];
        return data;
    }
    // Whether anything at all is waiting to be read.
    bool HasPending() {
        if (!pending_.empty()) return true;
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }

private:
    int fd_ = -1;
    std::string pending_;
};
