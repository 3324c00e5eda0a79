// A partition's scans as a quicksort runs them, on the Pentium against the
// interpreter: three blocks that hand over to each other by their jumps (the
// scan up, a loop closed by a JMP back and left by a conditional jump to the
// scan down, itself such a loop, left for the swap, which goes back to the
// scan up), so most passes end in a jump back to a block's own start or in a
// jump into the next block. The scan down lies on the same page, on another
// page, across a page's end, and is rewritten between slices (its step as
// SUB or as ADD of -4 by turns); real mode, flat and paged 32-bit code, the
// memory waits of the Pentium 133, 166 and 200, slices of 1-6 cycles and of
// up to 300.

#include <gtest/gtest.h>

#include "dynarec_twin.h"

namespace {

constexpr uint32_t kWaits[] = {0xC0, 0xF0, 0x120};
constexpr uint32_t kBase32 = 0x30C02, kBase16 = 0xC06;
constexpr uint32_t kWords = 0x90;
constexpr int kRounds = 12;

enum class Down {
    kNear,        // right after the scan up
    kOtherPage,   // on the next page but one, reached by near jumps
    kAcrossPage,  // its loop running on into the next page
};

struct Shape {
    const char* what;
    Mode mode;
    Down down;
    bool rewrite = false;  // the scan down's step rewritten between rounds
};

const Shape kShapes[] = {
    {"real mode", Mode::kReal, Down::kNear},
    {"real mode, the scan down on another page", Mode::kReal, Down::kOtherPage},
    {"real mode, the scan down across a page", Mode::kReal, Down::kAcrossPage},
    {"real mode, the scan down rewritten", Mode::kReal, Down::kNear, true},
    {"flat", Mode::kFlat32, Down::kNear},
    {"flat, the scan down on another page", Mode::kFlat32, Down::kOtherPage},
    {"flat, the scan down across a page", Mode::kFlat32, Down::kAcrossPage},
    {"flat, the scan down rewritten", Mode::kFlat32, Down::kNear, true},
    {"flat, on another page, rewritten", Mode::kFlat32, Down::kOtherPage, true},
    {"paged", Mode::kPaged32, Down::kNear},
    {"paged, the scan down on another page", Mode::kPaged32, Down::kOtherPage},
    {"paged, across a page, rewritten", Mode::kPaged32, Down::kAcrossPage, true},
};

// Bytes with labels: short and near jumps to labels placed later or earlier.
struct Code {
    explicit Code(bool wide) : is32(wide) {}
    bool is32;
    Bytes bytes;
    std::vector<std::pair<size_t, int>> shorts, nears;  // (displacement's place, label)
    std::vector<size_t> labels = std::vector<size_t>(8, 0);

    void Put(std::initializer_list<uint8_t> b) { bytes.insert(bytes.end(), b); }
    void Imm(uint32_t v) {
        for (unsigned k = 0; k < (is32 ? 4u : 2u); ++k) bytes.push_back(uint8_t(v >> (8 * k)));
    }
    void Label(int l) { labels[size_t(l)] = bytes.size(); }
    void Short(uint8_t op, int l) {
        Put({op, 0});
        shorts.push_back({bytes.size() - 1, l});
    }
    // A Jcc (0F 8x) or JMP (E9) with a 16- or 32-bit displacement.
    void Near(std::initializer_list<uint8_t> op, int l) {
        Put(op);
        Imm(0);
        nears.push_back({bytes.size() - (is32 ? 4 : 2), l});
    }
    void PadTo(size_t at) { bytes.resize(std::max(bytes.size(), at), 0x90); }
    Bytes Done() {
        for (const auto& [at, l] : shorts) {
            const int d = int(labels[size_t(l)]) - int(at + 1);
            EXPECT_TRUE(d >= -128 && d < 128) << "short jump to label " << l;
            bytes[at] = uint8_t(d);
        }
        for (const auto& [at, l] : nears) {
            const size_t n = is32 ? 4 : 2;
            const uint32_t d = uint32_t(int(labels[size_t(l)]) - int(at + n));
            for (size_t k = 0; k < n; ++k) bytes[at + k] = uint8_t(d >> (8 * k));
        }
        return bytes;
    }
};

enum { kRestart, kTop, kDown, kCheck, kDone };

// restart: mov si,base ; mov di,last
// top:     cmp [si],dx ; jae down ; add si,4 ; jmp top
// down:    cmp [di],dx ; jbe check ; sub di,4 ; jmp down
// check:   cmp si,di ; ja done ; mov ax,[si] ; mov cx,[di] ; mov [si],cx ;
//          mov [di],ax ; add si,4 ; sub di,4 ; cmp si,di ; jbe top
// done:    inc bx ; add dx,0x1357 ; dec bp ; jnz restart ; hlt
// (The 32-bit registers in 32-bit code.) Words below the array and above it
// stop both scans inside it. Answers the code and the offset of the scan
// down's step (its SUB's ModRM).
Bytes PartitionLoops(const Shape& s, uint32_t code_linear, uint32_t base, size_t* step_at) {
    Code c(Is32(s.mode));
    const bool is32 = c.is32;
    const uint8_t at_si = is32 ? 0x06 : 0x04, at_di = is32 ? 0x07 : 0x05;
    // (Near jumps to a scan down away from the scan up, and back.)
    const bool far = s.down != Down::kNear;
    c.Label(kRestart);
    c.Put({0xBE});
    c.Imm(base);
    c.Put({0xBF});
    c.Imm(base + 4 * (kWords - 1));
    c.Label(kTop);
    c.Put({0x39, uint8_t(0x10 | at_si)});  // cmp [si],dx
    if (far)
        c.Near({0x0F, 0x83}, kDown);
    else
        c.Short(0x73, kDown);
    c.Put({0x83, 0xC6, 0x04});  // add si,4
    c.Short(0xEB, kTop);
    auto down = [&] {
        c.Label(kDown);
        c.Put({0x39, uint8_t(0x10 | at_di)});  // cmp [di],dx
        if (far)
            c.Near({0x0F, 0x86}, kCheck);
        else
            c.Short(0x76, kCheck);
        *step_at = c.bytes.size() + 1;
        c.Put({0x83, 0xEF, 0x04});  // sub di,4
        c.Short(0xEB, kDown);
    };
    if (s.down == Down::kAcrossPage) {
        // The scan down's SUB across the page's end.
        c.PadTo(((code_linear + c.bytes.size() + 0x1000) & ~0xFFFu) - code_linear - 5);
        down();
    } else if (s.down == Down::kNear) {
        down();
    }
    c.Label(kCheck);
    c.Put({0x39, 0xFE});  // cmp si,di
    c.Short(0x77, kDone);
    c.Put({0x8B, uint8_t(0x00 | at_si)});  // mov ax,[si]
    c.Put({0x8B, uint8_t(0x08 | at_di)});  // mov cx,[di]
    c.Put({0x89, uint8_t(0x08 | at_si)});  // mov [si],cx
    c.Put({0x89, uint8_t(0x00 | at_di)});  // mov [di],ax
    c.Put({0x83, 0xC6, 0x04});             // add si,4
    c.Put({0x83, 0xEF, 0x04});             // sub di,4
    c.Put({0x39, 0xFE});                   // cmp si,di
    if (far)
        c.Near({0x0F, 0x86}, kTop);
    else
        c.Short(0x76, kTop);
    c.Label(kDone);
    c.Put({0x43});        // inc bx
    c.Put({0x81, 0xC2});  // add dx,imm
    c.Imm(0x1357);
    c.Put({0x4D});  // dec bp
    c.Near({0x0F, 0x85}, kRestart);
    c.Put({0xF4});
    if (s.down == Down::kOtherPage) {
        c.PadTo(((code_linear + c.bytes.size() + 0x2000) & ~0xFFFu) - code_linear + 0x40);
        down();
        // (Its JMP back stays on its page; its way out is the near JBE.)
    }
    return c.Done();
}

TEST(DynarecPentiumTransfers, PartitionScansHandingOverMatchTheInterpreter) {
    for (const Shape& shape : kShapes) {
        const bool is32 = Is32(shape.mode);
        uint64_t loop_backs = 0, settled = 0;
        for (const uint32_t wait : kWaits) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << shape.what << ", wait " << wait << ", slices up to " << slice);
                Twin t(shape.mode, 5, Timing::kPentium);
                PentiumLoopSetUp(t, wait, false, is32, 0);
                const uint32_t base = is32 ? kBase32 : kBase16;
                const uint32_t mask = is32 ? 0xFFFFFFFFu : 0xFFFFu;
                size_t step = 0;
                const Bytes code = PartitionLoops(shape, t.CodeAddress(), base, &step);
                t.Each([&](InterpMachine& m) {
                    std::mt19937 pick(11);
                    const uint32_t first = m.Linear(SEG_DS, base);
                    for (uint32_t k = 0; k < kWords; ++k) {
                        const uint32_t word = pick() & mask;
                        std::memcpy(m.Ram() + first + 4 * k, &word, 4);
                    }
                    // The stops: nothing is above all ones, nothing below 0.
                    const uint32_t ones = mask, zero = 0;
                    std::memcpy(m.Ram() + first + 4 * kWords, &ones, 4);
                    std::memcpy(m.Ram() + first - 4, &zero, 4);
                    m.cpu.regs[2] = 0x6A09E667 & mask;
                    m.cpu.regs[3] = 0;
                    m.cpu.regs[5] = kRounds;
                });
                t.Place(code);
                const uint32_t step_linear = t.CodeAddress() + uint32_t(step);
                RunChangingBetweenRounds(t, slice, false, 0, [&](int round) {
                    // SUB DI,4 and ADD DI,-4 by turns: the scan down's code
                    // is no longer the one its block and its links were made
                    // for (the flags either leaves are not read).
                    if (shape.rewrite && round % 3 == 1)
                        t.Each([&](InterpMachine& m) {
                            m.Ram()[step_linear] ^= 0xEF ^ 0xC7;
                            m.Ram()[step_linear + 1] ^= 0x04 ^ 0xFC;
                        });
                });
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted) << "ran to the HLT " << t.Dump(t.b.cpu);
                EXPECT_EQ(t.b.cpu.regs[3] & mask, uint32_t(kRounds)) << "every partition ran";
                loop_backs += t.a.cpu.dynarec->pentium_run_loop_backs;
                settled += t.a.cpu.dynarec->pentium_run_settled_loop_backs;
            }
        }
        SCOPED_TRACE(shape.what);
        // (Near jumps leave the scans' blocks as runs of their own: they
        // end at the jump back and enter anew.)
        if (shape.down == Down::kNear) {
            EXPECT_GT(loop_backs, 0u) << "no scan went on from its jump back";
            EXPECT_GT(settled, 0u) << "no scan's jump back took the way without charges";
        }
    }
}

}  // namespace
