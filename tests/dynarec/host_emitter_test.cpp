// The emitter's guest operations run on the host against the interpreter's
// own arithmetic: one table of operations, widths and operands, each
// emitted as a small function, run and compared with the C++ result.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "cpu/dynarec/code_buffer.h"
#include "cpu/dynarec/host_emitter.h"
#include "cpu/interp/interp.h"

namespace {

// What the emitted functions work on: two guest-width operands, EIP and
// EFLAGS, the cycles and exit word of the run, the code segment's limit and
// a jump's target component count.
struct Operands {
    uint32_t a = 0;
    uint32_t b = 0;
    uint32_t eip = 0;
    uint32_t eflags = 0;
    uint64_t cycles = 0;
    uint32_t exit_word = 0;
    uint32_t limit = 0xFFFFFFFF;
    uint32_t components = 0;
};

const HostEmitter::FunctionLayout kLayout = {offsetof(Operands, eip), offsetof(Operands, eflags),
                                             offsetof(Operands, cycles), offsetof(Operands, exit_word)};

using OperandsFunction = void (*)(Operands*);

// A function over Operands with body's code between the entry and the
// return, written at `used` in buffer (a fresh buffer when it is full), or
// null when the emitter failed.
template <class Body>
OperandsFunction CompileFunction(CodeBuffer& buffer, uint32_t& used, Body body) {
    constexpr uint32_t kRoom = 1024;
    if (used + kRoom > buffer.size) {
        buffer.Release();
        if (!buffer.Allocate()) return nullptr;
        used = 0;
    }
    uint8_t* at = buffer.base + used;
    HostEmitter h(at, kRoom);
    h.BeginFunction(kLayout);
    body(h);
    h.EndFunction(kLayout);
    h.EndBlock();
    if (h.Failed()) return nullptr;
    buffer.Publish(used, uint32_t(h.Size()));
    used += uint32_t((h.Size() + 15) & ~size_t(15));
    return reinterpret_cast<OperandsFunction>(at);
}

enum class Kind { kAlu, kInc, kDec };

struct Case {
    Kind kind;
    unsigned op;
    unsigned bytes;
    bool set_flags = true;  // false: the result alone, EFLAGS left as it was
    bool keep_a = true;     // false: the flags alone, scratch A lost
};

TEST(HostEmitter, OperationsMatchTheInterpreter) {
    CodeBuffer buffer;
    ASSERT_TRUE(buffer.Allocate());
    using Function = void (*)(Operands*);
    const uint32_t a_off = offsetof(Operands, a), b_off = offsetof(Operands, b);

    std::vector<Case> cases;
    for (unsigned bytes : {1u, 2u, 4u}) {
        for (unsigned op = 0; op < 8; ++op) cases.push_back({Kind::kAlu, op, bytes});
        cases.push_back({Kind::kInc, 0, bytes});
        cases.push_back({Kind::kDec, 0, bytes});
        for (unsigned op : {0u, 2u, 3u, 6u}) cases.push_back({Kind::kAlu, op, bytes, false});
        cases.push_back({Kind::kDec, 0, bytes, false});
        // A compare or test whose first operand nothing reads again takes
        // its flags through scratch A.
        for (unsigned op : {4u, 5u, 7u}) cases.push_back({Kind::kAlu, op, bytes, true, false});
    }
    // Carries, borrows, signed overflows, zero and parity edges at every width.
    const uint32_t values[] = {0,          1,          2,          0x0F,       0x10,       0x7F,
                               0x80,       0xFF,       0x7FFF,     0x8000,     0xFFFF,     0x12345678,
                               0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x9E3779B9, 0x00FF00FF, 0xDEADBEEF};
    uint32_t used = 0;
    for (const Case& c : cases) {
        uint8_t* at = buffer.base + used;
        HostEmitter h(at, 4096);
        h.BeginFunction(kLayout);
        h.Load(0, c.bytes, a_off);
        h.Load(1, c.bytes, b_off);
        if (c.kind == Kind::kAlu)
            h.Alu(c.op, c.bytes, c.set_flags, 0x8D5, c.keep_a);
        else
            h.IncDec(c.kind == Kind::kInc, c.bytes, c.set_flags);
        h.Store(c.bytes, a_off);
        h.AddEip(3);
        h.EndFunction(kLayout);
        ASSERT_FALSE(h.Failed());
        buffer.Publish(used, uint32_t(h.Size()));
        used += uint32_t((h.Size() + 15) & ~size_t(15));
        const Function run = reinterpret_cast<Function>(at);
        const unsigned w = c.bytes * 8;
        for (uint32_t x : values) {
            for (uint32_t y : values) {
                for (uint32_t cf : {0u, 1u}) {
                    // Flags outside the six status bits must stay as they are.
                    const uint32_t before = 0x202 | 0x400 | (cf ? interp::kFlagCf : 0) | interp::kFlagAf;
                    Operands o{x, y, 0x100, before};
                    run(&o);
                    uint32_t want_result = x;
                    uint32_t want_flags;
                    if (c.kind == Kind::kAlu) {
                        const interp::AluOut r = interp::AluOp(c.op, x, y, cf, w);
                        want_flags = interp::MergeStatus(before, r.flags);
                        if (c.op != interp::kCmp) want_result = r.result;
                    } else {
                        const interp::AluOut r =
                            c.kind == Kind::kInc ? interp::AluAdd(x, 1, 0, w) : interp::AluSub(x, 1, 0, w);
                        const uint32_t keep = interp::kStatusFlags & ~interp::kFlagCf;
                        want_flags = (before & ~keep) | (r.flags & keep);
                        want_result = r.result;
                    }
                    if (!c.set_flags) want_flags = before;
                    const uint32_t mask = interp::WidthMask(w);
                    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " op " << c.op << " width " << w
                                                    << " flags " << c.set_flags << " keep_a " << c.keep_a << std::hex
                                                    << " a " << x << " b " << y << " cf " << cf);
                    if (c.keep_a) {
                        ASSERT_EQ(o.a & mask, want_result & mask);
                        ASSERT_EQ(o.a & ~mask, x & ~mask) << "bytes above the width stay";
                    }
                    ASSERT_EQ(o.eflags, want_flags);
                    ASSERT_EQ(o.eip, 0x103u);
                }
            }
        }
    }
}

// Short jumps: every condition over every combination of the five status
// flags tested by conditions (with TF, AC and DF set beside them, which must
// not reach the host), forward and backward, in 16-bit and 32-bit code, and
// a target past the code segment's limit, which leaves without running.
TEST(HostEmitter, ShortJumpsMatchTheInterpreter) {
    CodeBuffer buffer;
    ASSERT_TRUE(buffer.Allocate());
    using Function = void (*)(Operands*);
    // The exit compiled code jumps to: the function's end.
    HostEmitter exit_stub(buffer.base, 256);
    exit_stub.EndFunction(kLayout);
    ASSERT_FALSE(exit_stub.Failed());
    buffer.Publish(0, uint32_t(exit_stub.Size()));
    uint32_t used = 256;
    const uint32_t status_bits[] = {interp::kFlagCf, 0x4, 0x40, 0x80, 0x800};  // CF PF ZF SF OF
    struct Shape {
        uint32_t eip, displacement, mask, limit;
        bool inside;
    };
    const Shape shapes[] = {
        {0x0100, 0xFFFFFFF9u, 0xFFFF, 0xFFFF, true},    // back 7 in 16-bit code
        {0xFFFE, 0x10, 0xFFFF, 0xFFFF, true},           // wraps at 64 KiB
        {0x40100, 0x7F, 0xFFFFFFFF, 0xFFFFFFFF, true},  // forward in 32-bit code
        {0x0100, 0x7F, 0xFFFF, 0x0150, false},          // past the limit
    };
    // Alone, and after an instruction of 3 bytes and 5 cycles whose amounts
    // are still owed when the jump is emitted (each way adds them).
    for (const uint32_t owed : {0u, 3u})
        for (int condition = -1; condition < 16; ++condition) {
            for (const Shape& s : shapes) {
                const HostEmitter::ShortJump j = {condition,
                                                  2,
                                                  s.displacement,
                                                  s.mask,
                                                  3,
                                                  2,
                                                  uint32_t(offsetof(Operands, components)),
                                                  uint32_t(offsetof(Operands, limit))};
                uint8_t* at = buffer.base + used;
                HostEmitter h(at, 1024);
                h.BeginFunction(kLayout);
                h.AddEip(owed);
                if (owed) h.CountInstruction(5);
                h.JumpShort(j, buffer.base, 77);
                h.Exit(buffer.base, 0);
                ASSERT_FALSE(h.Failed());
                buffer.Publish(used, uint32_t(h.Size()));
                used += uint32_t((h.Size() + 15) & ~size_t(15));
                const Function run = reinterpret_cast<Function>(at);
                for (uint32_t combo = 0; combo < 32; ++combo) {
                    uint32_t flags = 0x2 | 0x100 | 0x400 | 0x40000;  // TF, DF, AC
                    for (int b = 0; b < 5; ++b)
                        if (combo & (1u << b)) flags |= status_bits[b];
                    Operands o;
                    o.eip = s.eip - owed;
                    o.eflags = flags;
                    o.limit = s.limit;
                    run(&o);
                    const bool taken = condition < 0 || interp::EvalCondition(unsigned(condition), flags);
                    SCOPED_TRACE(testing::Message() << "condition " << condition << std::hex << " eip " << s.eip
                                                    << " flags " << flags << " owed " << owed);
                    const uint32_t before = owed ? 5 : 0;
                    ASSERT_EQ(o.eflags, flags);
                    if (!taken) {
                        EXPECT_EQ(o.eip, s.eip + 2);
                        EXPECT_EQ(o.cycles, before + 3u);
                        EXPECT_EQ(o.components, 0u);
                        EXPECT_EQ(o.exit_word, 0u);
                    } else if (!s.inside) {
                        EXPECT_EQ(o.eip, s.eip) << "the jump did not run";
                        EXPECT_EQ(o.cycles, before);
                        EXPECT_EQ(o.exit_word, 77u);
                    } else {
                        EXPECT_EQ(o.eip, (s.eip + 2 + s.displacement) & s.mask);
                        EXPECT_EQ(o.cycles, before + 9u) << "7 plus the target's components";
                        EXPECT_EQ(o.components, 2u);
                        EXPECT_EQ(o.exit_word, 0u);
                    }
                }
            }
        }
}

// A block that outgrows the room it is given is refused, not written past.
TEST(HostEmitter, OverflowIsRefused) {
    CodeBuffer buffer;
    ASSERT_TRUE(buffer.Allocate());
    buffer.base[256] = 0xA5;
    HostEmitter h(buffer.base, 256);
    for (int i = 0; i < 200; ++i) h.Alu(0, 4);
    EXPECT_TRUE(h.Failed());
    EXPECT_LE(h.Size(), 256u);
    EXPECT_EQ(buffer.base[256], 0xA5);
}

// Shifts and rotates by a constant count, every operation blocks emit in
// line, width and count 1-31 over operands at the bit edges, with every
// status flag clear and set before: the interpreter's result and EFLAGS
// (whatever the count, CF and OF as it defines them, AF set by the shifts).
TEST(HostEmitter, ConstantShiftsMatchTheInterpreter) {
    CodeBuffer buffer;
    ASSERT_TRUE(buffer.Allocate());
    const uint32_t a_off = offsetof(Operands, a);
    const uint32_t values[] = {0,      1,      0x40,       0x80,       0xC0,       0xFF,       0x4000,     0x8000,
                               0xFFFF, 0x5555, 0x40000000, 0x80000000, 0xC0000001, 0xFFFFFFFF, 0x9E3779B9, 0x00FF00FF};
    uint32_t used = 0;
    for (unsigned bytes : {1u, 2u, 4u}) {
        for (unsigned op : {0u, 1u, 4u, 5u, 6u, 7u}) {
            for (unsigned n = 1; n < 32; ++n) {
                const OperandsFunction run = CompileFunction(buffer, used, [&](HostEmitter& h) {
                    h.Load(0, bytes, a_off);
                    h.ShiftConstant(op, bytes, n);
                    h.Store(bytes, a_off);
                });
                ASSERT_NE(run, nullptr);
                const unsigned w = bytes * 8;
                const uint32_t mask = interp::WidthMask(w);
                for (uint32_t x : values) {
                    for (uint32_t before : {0x202u, 0x202u | 0x400u | interp::kStatusFlags}) {
                        Operands o{x, 0, 0, before};
                        run(&o);
                        uint32_t want_flags = before;
                        const uint32_t want = interp::ShiftRotate(op, x, n, w, want_flags);
                        SCOPED_TRACE(testing::Message() << "op " << op << " width " << w << " count " << n << std::hex
                                                        << " value " << x << " eflags " << before);
                        ASSERT_EQ(o.a & mask, want & mask);
                        ASSERT_EQ(o.a & ~mask, x & ~mask) << "bytes above the width stay";
                        ASSERT_EQ(o.eflags, want_flags);
                    }
                }
            }
        }
    }
}

// Shifts and rotates by CL (every CL byte up to 40, and 255: counts 0, the
// masked 32 and 33, past a byte's and a word's width, the byte's 16 and 24
// that keep a bit in CF) and the rotates through carry by 1, at every width
// over operands at the bit edges, with every status flag clear and set
// before: the interpreter's result and EFLAGS, a masked count of 0 changing
// neither.
TEST(HostEmitter, ShiftsByClAndCarryRotatesMatchTheInterpreter) {
    CodeBuffer buffer;
    ASSERT_TRUE(buffer.Allocate());
    const uint32_t a_off = offsetof(Operands, a), cl_off = offsetof(Operands, b);
    const uint32_t values[] = {0,      1,      0x40,       0x80,       0xC0,       0xFF,       0x4000,     0x8000,
                               0xFFFF, 0x5555, 0x40000000, 0x80000000, 0xC0000001, 0xFFFFFFFF, 0x9E3779B9, 0x00FF00FF};
    std::vector<uint32_t> counts;
    for (uint32_t n = 0; n <= 40; ++n) counts.push_back(n);
    counts.push_back(0xFF);
    uint32_t used = 0;
    for (unsigned bytes : {1u, 2u, 4u}) {
        for (unsigned op = 0; op < 8; ++op) {
            const bool carry = op == 2 || op == 3;
            const OperandsFunction run = CompileFunction(buffer, used, [&](HostEmitter& h) {
                h.Load(0, bytes, a_off);
                if (carry)
                    h.RotateCarryOne(op, bytes);
                else
                    h.ShiftByCount(op, bytes, cl_off);
                h.Store(bytes, a_off);
            });
            ASSERT_NE(run, nullptr);
            const unsigned w = bytes * 8;
            const uint32_t mask = interp::WidthMask(w);
            for (uint32_t cl : carry ? std::vector<uint32_t>{1} : counts) {
                for (uint32_t x : values) {
                    for (uint32_t before : {0x202u, 0x202u | 0x400u | interp::kStatusFlags}) {
                        Operands o{x, cl, 0, before};
                        run(&o);
                        uint32_t want_flags = before;
                        const uint32_t want = interp::ShiftRotate(op, x, cl, w, want_flags);
                        SCOPED_TRACE(testing::Message() << "op " << op << " width " << w << " CL " << cl << std::hex
                                                        << " value " << x << " eflags " << before);
                        ASSERT_EQ(o.a & mask, want & mask);
                        ASSERT_EQ(o.a & ~mask, x & ~mask) << "bytes above the width stay";
                        ASSERT_EQ(o.eflags, want_flags);
                        ASSERT_EQ(o.b, cl) << "the count is only read";
                    }
                }
            }
        }
    }
}

// MUL and IMUL at every width over operands at the sign, width and
// significant-bit edges (the serial multiplier's step count and its last
// step's flags turn on them) and random ones: the product's halves, EFLAGS
// as the interpreter leaves them (the flags outside the status ones kept)
// and the step count added to the cycles.
TEST(HostEmitter, MultipliesMatchTheInterpreter) {
    CodeBuffer buffer;
    ASSERT_TRUE(buffer.Allocate());
    const uint32_t a_off = offsetof(Operands, a), b_off = offsetof(Operands, b);
    std::vector<uint32_t> values = {0,      1,      2,      3,      4,          5,          7,          8,
                                    0x0F,   0x10,   0x7F,   0x80,   0x81,       0xFE,       0xFF,       0x100,
                                    0x7FFF, 0x8000, 0x8001, 0xFFF0, 0xFFFE,     0xFFFF,     0x10000,    0x7FFFFFFF,
                                    0x1234, 0xF800, 0xC000, 0xFF80, 0x80000000, 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF};
    uint32_t seed = 12345;
    for (int i = 0; i < 24; ++i) {
        seed = seed * 1103515245u + 12345u;
        values.push_back(seed >> (seed & 15));
    }
    uint32_t used = 0;
    for (unsigned bytes : {1u, 2u, 4u}) {
        for (bool is_signed : {false, true}) {
            const OperandsFunction run = CompileFunction(buffer, used, [&](HostEmitter& h) {
                h.Load(0, bytes, b_off);  // the multiplier
                h.Load(1, bytes, a_off);  // the multiplicand
                h.Multiply(bytes, is_signed);
                h.Store(bytes == 1 ? 2 : bytes, a_off);
                h.Swap();
                h.Store(bytes, b_off);
            });
            ASSERT_NE(run, nullptr);
            const unsigned w = bytes * 8;
            const uint32_t mask = interp::WidthMask(w);
            for (uint32_t x : values) {
                for (uint32_t y : values) {
                    const uint32_t before = (x ^ y) & 1 ? 0x202u : 0x202u | 0x400u | interp::kStatusFlags;
                    Operands o{x, y, 0, before};
                    run(&o);
                    const interp::MulOut m = interp::Multiply(x, y, w, is_signed);
                    SCOPED_TRACE(testing::Message() << (is_signed ? "IMUL" : "MUL") << " width " << w << std::hex
                                                    << " multiplicand " << x << " multiplier " << y);
                    if (bytes == 1) {
                        ASSERT_EQ(o.a & 0xFFFF, m.low | (m.high << 8));
                    } else {
                        ASSERT_EQ(o.a & mask, m.low);
                        ASSERT_EQ(o.b & mask, m.high);
                    }
                    ASSERT_EQ(o.eflags, interp::MergeStatus(before, m.flags));
                    ASSERT_EQ(o.cycles, m.k);
                }
            }
        }
    }
}

// IMUL r,r/m,imm with the multiplier built into the code: for each
// multiplier of the edge and random table above (the step count and the
// last step's factor are worked out when the code is made) and every
// multiplicand, the same product, EFLAGS and cycles as the interpreter.
TEST(HostEmitter, MultipliesByAConstantMatchTheInterpreter) {
    CodeBuffer buffer;
    ASSERT_TRUE(buffer.Allocate());
    const uint32_t a_off = offsetof(Operands, a), b_off = offsetof(Operands, b);
    std::vector<uint32_t> values = {0,          1,          2,          3,          4,          5,          7,
                                    8,          0x0F,       0x10,       0x7F,       0x80,       0x81,       0xFE,
                                    0xFF,       0x100,      0x7FFF,     0x8000,     0x8001,     0xFFF0,     0xFFFE,
                                    0xFFFF,     0x1234,     0xF800,     0xC000,     0xFF80,     0x10000,    0x7FFFFFFF,
                                    0x80000000, 0x80000001, 0xFFFFFFFE, 0xFFFFFFFF, 0x01000193, 0x85EBCA6B, 0xC2B2AE35,
                                    0xFFFFFF00, 0xFFFF8000};
    uint32_t seed = 777;
    for (int i = 0; i < 16; ++i) {
        seed = seed * 1103515245u + 12345u;
        values.push_back(seed >> (seed & 15));
    }
    uint32_t used = 0;
    for (unsigned bytes : {2u, 4u}) {
        const unsigned w = bytes * 8;
        const uint32_t mask = interp::WidthMask(w);
        for (uint32_t y : values) {
            const OperandsFunction run = CompileFunction(buffer, used, [&](HostEmitter& h) {
                h.Load(1, bytes, a_off);  // the multiplicand
                h.MultiplyByConstant(bytes, y);
                h.Store(bytes, a_off);
                h.Swap();
                h.Store(bytes, b_off);
            });
            ASSERT_NE(run, nullptr);
            for (uint32_t x : values) {
                const uint32_t before = (x ^ y) & 1 ? 0x202u : 0x202u | 0x400u | interp::kStatusFlags;
                Operands o{x, 0xDEADBEEF, 0, before};
                run(&o);
                const interp::MulOut m = interp::Multiply(x & mask, y & mask, w, true);
                SCOPED_TRACE(testing::Message()
                             << "width " << w << std::hex << " multiplicand " << x << " multiplier " << y);
                ASSERT_EQ(o.a & mask, m.low);
                ASSERT_EQ(o.a & ~mask, x & ~mask) << "bytes above the width stay";
                ASSERT_EQ(o.b & mask, m.high);
                ASSERT_EQ(o.eflags, interp::MergeStatus(before, m.flags));
                ASSERT_EQ(o.cycles, m.k);
            }
        }
    }
}

// DIV and IDIV at every width over dividends and divisors at the edges
// where the quotient stops fitting (-2^(w-1) by -1 among them), is odd or
// even, and the remainder is 0 (of a negative dividend too) or the divisor
// less 1, of either sign: the quotient and remainder and EFLAGS as the
// interpreter leaves them; a quotient that does not fit (or a divisor of 0)
// leaves through the exit with everything as it was.
TEST(HostEmitter, DivisionsMatchTheInterpreter) {
    CodeBuffer buffer;
    ASSERT_TRUE(buffer.Allocate());
    HostEmitter exit_stub(buffer.base, 256);
    exit_stub.EndFunction(kLayout);
    ASSERT_FALSE(exit_stub.Failed());
    buffer.Publish(0, uint32_t(exit_stub.Size()));
    uint32_t used = 256;
    const uint32_t a_off = offsetof(Operands, a), b_off = offsetof(Operands, b);
    const uint32_t divisor_off = offsetof(Operands, components);
    const uint32_t values[] = {0,       1,          2,          3,          7,          0x7F,       0x80,      0xFE,
                               0xFF,    0x100,      0x1234,     0x7FFF,     0x8000,     0xFFF9,     0xFFFE,    0xFFFF,
                               0x10000, 0x9E3779B9, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF9, 0xFFFFFFFE, 0xFFFFFFFF};
    for (const bool is_signed : {false, true})
        for (unsigned bytes : {1u, 2u, 4u}) {
            const OperandsFunction run = CompileFunction(buffer, used, [&](HostEmitter& h) {
                h.Load(0, bytes, divisor_off);
                if (is_signed)
                    h.DivideSigned(bytes, a_off, b_off, buffer.base, 77);
                else
                    h.DivideUnsigned(bytes, a_off, b_off, buffer.base, 77);
                h.LoadImmediate(0, 0);
            });
            ASSERT_NE(run, nullptr);
            const unsigned w = bytes * 8;
            const uint32_t mask = interp::WidthMask(w);
            for (uint32_t low : values) {
                for (uint32_t high : values) {
                    for (uint32_t d : values) {
                        const uint32_t before = (low ^ d) & 1 ? 0x202u : 0x202u | 0x400u | interp::kStatusFlags;
                        // A byte divide's dividend is the word AX: AH the high half.
                        const uint32_t a = bytes == 1 ? ((low & 0xFF) | ((high & 0xFF) << 8)) : low;
                        Operands o{a, high, 0, before};
                        o.components = d;
                        run(&o);
                        const interp::DivOut q =
                            is_signed ? interp::DivideSigned(high, low, d, w) : interp::DivideUnsigned(high, low, d, w);
                        SCOPED_TRACE(testing::Message() << (is_signed ? "IDIV" : "DIV") << " width " << w << std::hex
                                                        << " dividend " << high << ":" << low << " divisor " << d);
                        if (!q.ok) {
                            ASSERT_EQ(o.exit_word, 77u);
                            ASSERT_EQ(o.a, a);
                            ASSERT_EQ(o.b, high);
                            ASSERT_EQ(o.eflags, before);
                            continue;
                        }
                        ASSERT_EQ(o.exit_word, 0u);
                        if (bytes == 1) {
                            ASSERT_EQ(o.a, (a & ~0xFFFFu) | (q.quotient & 0xFF) | ((q.remainder & 0xFF) << 8));
                            ASSERT_EQ(o.b, high);
                        } else {
                            ASSERT_EQ(o.a & mask, q.quotient);
                            ASSERT_EQ(o.b & mask, q.remainder);
                            ASSERT_EQ(o.a & ~mask, a & ~mask) << "bytes above the width stay";
                        }
                        ASSERT_EQ(o.eflags, interp::MergeStatus(before, q.flags));
                    }
                }
            }
        }
}

// Bit tests (by every index up to 40 and 255, the index taken modulo the
// width), scans and double shifts (by every count up to 40 and 255) at both
// widths over operands at the bit edges, with every status flag clear and
// set before: the interpreter's results, EFLAGS (the flags the manuals leave
// undefined included) and, for the scans, the count the source decides.
TEST(HostEmitter, BitTestsScansAndDoubleShiftsMatchTheInterpreter) {
    CodeBuffer buffer;
    ASSERT_TRUE(buffer.Allocate());
    const uint32_t a_off = offsetof(Operands, a), b_off = offsetof(Operands, b);
    const uint32_t cl_off = offsetof(Operands, components);
    const uint32_t values[] = {0,          1,          2,          3,          0x40,       0x80,       0x8000,
                               0xFFFF,     0x5555,     0x4000,     0xC000,     0x40000000, 0x80000000, 0xC0000001,
                               0xFFFFFFFF, 0x9E3779B9, 0x00FF00FF, 0x00010000, 0x7FFF8000};
    std::vector<uint32_t> counts;
    for (uint32_t n = 0; n <= 40; ++n) counts.push_back(n);
    counts.push_back(0xFF);
    const uint32_t flags_before[] = {0x202u, 0x202u | 0x400u | interp::kStatusFlags};
    uint32_t used = 0;
    for (unsigned bytes : {2u, 4u}) {
        const unsigned w = bytes * 8;
        const uint32_t mask = interp::WidthMask(w);
        for (unsigned kind = 0; kind < 4; ++kind) {
            const OperandsFunction run = CompileFunction(buffer, used, [&](HostEmitter& h) {
                h.Load(0, bytes, a_off);
                h.Load(1, bytes, b_off);
                h.BitTest(kind, bytes);
                h.Store(bytes, a_off);
            });
            ASSERT_NE(run, nullptr);
            for (uint32_t i : counts)
                for (uint32_t x : values)
                    for (uint32_t before : flags_before) {
                        Operands o{x, i, 0, before};
                        run(&o);
                        const unsigned bit = i & (w - 1);
                        const uint32_t m = 1u << bit;
                        const uint32_t want = kind == 0 ? x : kind == 1 ? (x | m) : kind == 2 ? (x & ~m) : (x ^ m);
                        SCOPED_TRACE(testing::Message() << "bit test " << kind << " width " << w << " index " << i
                                                        << std::hex << " value " << x << " eflags " << before);
                        ASSERT_EQ(o.a & mask, want & mask);
                        ASSERT_EQ(o.eflags, (before & ~0x801u) | interp::BitTestFlags(x & mask, bit, w));
                    }
        }
        for (bool forward : {true, false}) {
            const OperandsFunction run = CompileFunction(buffer, used, [&](HostEmitter& h) {
                h.Load(0, bytes, a_off);
                h.Load(1, bytes, b_off);
                h.BitScan(forward, bytes);
                h.Store(bytes, b_off);
            });
            ASSERT_NE(run, nullptr);
            std::vector<uint32_t> sources(std::begin(values), std::end(values));
            for (unsigned k = 0; k < w; ++k) sources.push_back(1u << k), sources.push_back((0xFFFFFFFFu << k) & mask);
            for (uint32_t x : sources)
                for (uint32_t before : flags_before) {
                    Operands o{x, 0xABCD1234, 0, before};
                    run(&o);
                    const interp::ScanOut want = interp::BitScan(forward, x, w);
                    SCOPED_TRACE(testing::Message() << (forward ? "BSF" : "BSR") << " width " << w << std::hex
                                                    << " source " << x << " eflags " << before);
                    ASSERT_EQ(o.b & mask, (want.found ? want.index : 0xABCD1234u) & mask);
                    ASSERT_EQ(o.eflags, interp::MergeStatus(before, want.flags));
                    ASSERT_EQ(int64_t(o.cycles), int64_t(want.cycles) - 10) << "the count above the entry's 10";
                }
        }
        for (bool left : {true, false}) {
            for (uint32_t constant : {0u, 1u, 7u, 15u, 16u, 17u, 31u}) {
                const OperandsFunction run = CompileFunction(buffer, used, [&](HostEmitter& h) {
                    h.Load(0, bytes, a_off);
                    h.Load(1, bytes, b_off);
                    h.ShiftDouble(left, bytes, constant, cl_off);
                    h.Store(bytes, a_off);
                });
                ASSERT_NE(run, nullptr);
                for (uint32_t cl : constant ? std::vector<uint32_t>{0x40} : counts)
                    for (uint32_t x : values)
                        for (uint32_t y : {0u, 0xFFFFFFFFu, 0x9E3779B9u, 0x80000001u})
                            for (uint32_t before : flags_before) {
                                Operands o{x, y, 0, before};
                                o.components = cl;
                                run(&o);
                                uint32_t want_flags = before;
                                const uint32_t want =
                                    interp::DoubleShift(left, x, y, constant ? constant : cl, w, want_flags);
                                SCOPED_TRACE(testing::Message()
                                             << (left ? "SHLD" : "SHRD") << " width " << w << " count "
                                             << (constant ? constant : cl) << std::hex << " value " << x << " source "
                                             << y << " eflags " << before);
                                ASSERT_EQ(o.a & mask, want & mask);
                                ASSERT_EQ(o.eflags, want_flags);
                            }
            }
        }
    }
}

}  // namespace
