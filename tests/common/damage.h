// Seeded damage for tests of outside input: a good file is spoiled in a
// fixed way per seed (bit flips, overwritten bytes, cuts, huge header
// fields, moved blocks, removed runs), so a failure always repeats.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace damage_test {

// One seeded source of damage. `hot` bytes from the start get half of the
// byte-level damage, where headers, tables and directories live.
class Damage {
public:
    explicit Damage(uint32_t seed) : state_(seed ? seed : 1) {}
    uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    uint32_t Below(size_t n) { return n ? uint32_t(Next() % n) : 0; }
    size_t Offset(const std::string& s, size_t hot) {
        return (Next() & 1) ? Below(std::min(hot, s.size())) : Below(s.size());
    }

    std::string Apply(std::string s, size_t hot, size_t used) {
        if (s.empty()) return s;
        used = std::min(std::max<size_t>(used, 1), s.size());
        const uint32_t kind = Below(6);
        switch (kind) {
            case 0:  // bit flips
                for (uint32_t n = 1 + Below(8); n-- > 0;) {
                    const size_t at = (Next() & 1) ? Offset(s, hot) : Below(used);
                    s[at] = char(uint8_t(s[at]) ^ (1u << Below(8)));
                }
                break;
            case 1: {  // bytes overwritten with edge values
                static const uint8_t values[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE};
                for (uint32_t n = 1 + Below(4); n-- > 0;) {
                    const size_t at = (Next() & 1) ? Offset(s, hot) : Below(used);
                    s[at] = char((Next() & 3) ? values[Below(6)] : uint8_t(Next()));
                }
                break;
            }
            case 2:  // cut
                s.resize(Below(used));
                break;
            case 3: {  // a 16- or 32-bit field in the header made huge
                const size_t at = Below(std::min(hot, s.size()));
                static const uint32_t values[] = {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0x00FFFFFFu, 0x10000u};
                const uint32_t v = values[Below(5)];
                for (size_t i = 0; i < 4 && at + i < s.size(); ++i) s[at + i] = char(v >> (8 * i));
                break;
            }
            case 4: {  // a block copied over another place
                const size_t length = 1 + Below(std::min<size_t>(512, used));
                const size_t from = Below(used), to = Below(used);
                for (size_t i = 0; i < length && from + i < s.size() && to + i < s.size(); ++i) s[to + i] = s[from + i];
                break;
            }
            default: {  // a run of bytes removed from the middle
                const size_t at = Below(used);
                s.erase(at, std::min<size_t>(1 + Below(64), s.size() - at));
                break;
            }
        }
        return s;
    }

private:
    uint32_t state_;
};

}  // namespace damage_test
