// A block entered through a patched jump compares its guest bytes with its
// copy first, however short it is: two blocks hand over to each other,
// `x: dec cx ; jz done ; jmp t` and t: a run of INC AX (any length) ending
// in `jmp x`, while between slices one byte of t is rewritten: its first,
// one in its middle, or its last (the JMP's displacement, made to land one
// byte early on an INC SI before x and back), and from 32 bytes on one
// three quarters in. t takes 2 to 100 bytes, so that every way of comparing
// a block's bytes runs (a word, a word and a byte, one dword or two
// overlapping, a qword, a qword and a dword, sixteen bytes at a time, and on
// a host with AVX2 thirty-two at a time, the middle byte of 100 in a piece's
// upper half), mid-page, ending at a page's last byte
// and starting a page. Every case runs compiled and interpreted
// (dynarec_twin.h) in every run loop, in real mode, flat 32-bit and with
// paging on, in slices of 1-6 cycles and of up to 300, compared after every
// slice, with the guest's RAM below 2 GiB and anywhere the host puts it.

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "../interp/interp_machine.h"
#include "../interp/loop_timing.h"
#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

constexpr uint16_t kPasses = 150;

// t of 32 bytes or more is made of INCs with an operand-size prefix, so
// that its bytes stay one block (at most 64 instructions): the byte at t's
// offset o, or the nearest INC opcode after it (before t's JMP).
bool Prefixed(uint32_t t_length) { return t_length >= 32; }
uint32_t IncAt(uint32_t t_length, uint32_t o) {
    if (!Prefixed(t_length)) return o;
    return (o | 1) < t_length - 2 ? o | 1 : t_length - 3;
}

// The program: kPasses hand-overs from x to t and back. *t_at is t's
// offset, *halt the HLT's.
Bytes Program(bool wide, uint32_t t_length, uint32_t* t_at, uint32_t* halt) {
    Bytes c = {0xB9, uint8_t(kPasses), uint8_t(kPasses >> 8)};  // mov (e)cx,passes
    if (wide) c.insert(c.end(), {0x00, 0x00});
    c.insert(c.end(), {0xEB, 0x01});  // jmp x
    c.push_back(0x46);                // x2: inc (e)si, on into x
    const size_t x = c.size();
    c.insert(c.end(), {0x49, 0x74, 0x00, 0xEB, 0x00});  // x: dec (e)cx ; jz done ; jmp t
    const size_t jz = x + 2;
    *t_at = uint32_t(c.size());
    for (uint32_t o = 0; o < t_length - 2; ++o)  // inc (e)ax, or o32/o16 inc (e)ax
        c.push_back(Prefixed(t_length) && o % 2 == 0 && o + 1 < t_length - 2 ? 0x66 : 0x40);
    c.insert(c.end(), {0xEB, uint8_t(int(x) - int(c.size() + 2))});
    c[jz] = uint8_t(c.size() - (jz + 1));
    *halt = uint32_t(c.size());
    c.push_back(0xF4);
    return c;
}

enum class Place { kMidPage, kEndingPage, kStartingPage };

struct Placement {
    const char* what;
    Place place;
};

}  // namespace

TEST(DynarecEntryBytes, ShortBlocksRewrittenAnywhereAreFoundAtTheirPatchedEntry) {
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    const Placement placements[] = {{"mid-page", Place::kMidPage},
                                    {"ending at a page's end", Place::kEndingPage},
                                    {"starting a page", Place::kStartingPage}};
    for (const uint32_t length : {2u, 3u, 4u, 5u, 7u, 8u, 12u, 16u, 19u, 100u}) {
        for (const Placement& p : placements) {
            uint64_t patched = 0, changed = 0;
            for (const Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
                const bool wide = Is32(mode);
                for (const Timing timing : timings) {
                    // (From 32 bytes on, on a host with AVX2, once more 16
                    // bytes at a time.)
                    for (const auto& [slice, narrow] : {std::pair{6u, false}, {300u, false}, {300u, true}}) {
                        if (narrow && (length < 32 || !__builtin_cpu_supports("avx2"))) continue;
                        const bool low_ram = slice == 6u;
                        SCOPED_TRACE(testing::Message()
                                     << length << " bytes " << p.what << ", mode " << int(mode) << ", loop "
                                     << int(timing) << ", slices up to " << slice
                                     << (low_ram ? ", RAM below 2 GiB" : "") << (narrow ? ", 16 bytes at a time" : ""));
                        Twin t(mode, FamilyOf(timing), timing, low_ram);
                        t.a.cpu.dynarec->compile_threshold = 2;
                        if (narrow) t.a.cpu.dynarec->wide_compares = false;
                        uint32_t t_at = 0, halt = 0;
                        const Bytes code = Program(wide, length, &t_at, &halt);
                        const uint32_t page = wide ? 0x21000 : 0x11000;
                        const uint32_t start = p.place == Place::kMidPage        ? page - 0x800
                                               : p.place == Place::kStartingPage ? page - t_at
                                                                                 : page - t_at - length;
                        const uint32_t cs_base = t.CodeAddress() - t.a.cpu.eip;
                        t.Each([&](InterpMachine& m) {
                            m.cpu.eip = start - cs_base;
                            m.cpu.fetch.length = 0;
                            if (mode == Mode::kPaged32) InstallFaultHandler(m);
                        });
                        t.Place(code, start);
                        // t's first INC (INC AX and DEC AX), one in its
                        // middle and its last byte (the displacement to x
                        // or to x2), in turn; from 32 bytes on one three
                        // quarters in as well, past the first two pieces
                        // of 32.
                        const uint32_t first = start + t_at;
                        const uint32_t rewritten[] = {first + IncAt(length, 0), first + IncAt(length, (length - 2) / 2),
                                                      first + length - 1, first + IncAt(length, (length - 2) * 3 / 4)};
                        const uint8_t as_made[] = {0x40, 0x40, code[t_at + length - 1], 0x40};
                        const uint8_t other[] = {0x48, 0x48, uint8_t(as_made[2] - 1), 0x48};
                        const int positions = length >= 32 ? 4 : 3;
                        std::mt19937 lengths(slice);
                        for (int i = 0, n = 0; i < 40000 && !t.b.cpu.halted; ++i) {
                            if (i % 5 == 4) {
                                const int which = n++ % positions;
                                if (which != 2 && length == 2) continue;
                                t.Each([&](InterpMachine& m) {
                                    uint8_t& byte = m.Ram()[rewritten[which]];
                                    byte = byte == as_made[which] ? other[which] : as_made[which];
                                });
                            }
                            t.RunAndCompare(1, 1 + lengths() % slice, false);
                            if (::testing::Test::HasFatalFailure()) return;
                        }
                        ASSERT_TRUE(t.b.cpu.halted);
                        EXPECT_EQ(t.b.cpu.eip, start + halt + 1 - cs_base) << "ran to the program's HLT";
                        const Dynarec& d = *t.a.cpu.dynarec;
                        patched += d.native_transfers;
                        changed += d.invalidations;
                    }
                }
            }
            EXPECT_GT(patched, 0u) << length << " bytes " << p.what << ": no block entered through a patched jump";
            EXPECT_GT(changed, 0u) << length << " bytes " << p.what << ": no rewrite found";
        }
    }
}
