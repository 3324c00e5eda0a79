// The emitter's guest operations run on the host against the interpreter's
// own arithmetic: one table of operations, widths and operands, each
// emitted as a small function, run and compared with the C++ result.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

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

enum class Kind { kAlu, kInc, kDec };

struct Case {
    Kind kind;
    unsigned op;
    unsigned bytes;
    bool set_flags = true;  // false: the result alone, EFLAGS left as it was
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
            h.Alu(c.op, c.bytes, c.set_flags);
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
                    SCOPED_TRACE(testing::Message()
                                 << "kind " << int(c.kind) << " op " << c.op << " width " << w << " flags "
                                 << c.set_flags << std::hex << " a " << x << " b " << y << " cf " << cf);
                    ASSERT_EQ(o.a & mask, want_result & mask);
                    ASSERT_EQ(o.a & ~mask, x & ~mask) << "bytes above the width stay";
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
                o.eip = s.eip;
                o.eflags = flags;
                o.limit = s.limit;
                run(&o);
                const bool taken = condition < 0 || interp::EvalCondition(unsigned(condition), flags);
                SCOPED_TRACE(testing::Message()
                             << "condition " << condition << std::hex << " eip " << s.eip << " flags " << flags);
                ASSERT_EQ(o.eflags, flags);
                if (!taken) {
                    EXPECT_EQ(o.eip, s.eip + 2);
                    EXPECT_EQ(o.cycles, 3u);
                    EXPECT_EQ(o.components, 0u);
                    EXPECT_EQ(o.exit_word, 0u);
                } else if (!s.inside) {
                    EXPECT_EQ(o.eip, s.eip) << "the jump did not run";
                    EXPECT_EQ(o.cycles, 0u);
                    EXPECT_EQ(o.exit_word, 77u);
                } else {
                    EXPECT_EQ(o.eip, (s.eip + 2 + s.displacement) & s.mask);
                    EXPECT_EQ(o.cycles, 9u) << "7 plus the target's components";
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
    using Function = void (*)(Operands*);
    const uint32_t a_off = offsetof(Operands, a);
    const uint32_t values[] = {0,      1,      0x40,       0x80,       0xC0,       0xFF,       0x4000,     0x8000,
                               0xFFFF, 0x5555, 0x40000000, 0x80000000, 0xC0000001, 0xFFFFFFFF, 0x9E3779B9, 0x00FF00FF};
    uint32_t used = 0;
    for (unsigned bytes : {1u, 2u, 4u}) {
        for (unsigned op : {0u, 1u, 4u, 5u, 6u, 7u}) {
            for (unsigned n = 1; n < 32; ++n) {
                if (used + 512 > buffer.size) {
                    buffer.Release();
                    ASSERT_TRUE(buffer.Allocate());
                    used = 0;
                }
                uint8_t* at = buffer.base + used;
                HostEmitter h(at, 512);
                h.BeginFunction(kLayout);
                h.Load(0, bytes, a_off);
                h.ShiftConstant(op, bytes, n);
                h.Store(bytes, a_off);
                h.EndFunction(kLayout);
                ASSERT_FALSE(h.Failed());
                buffer.Publish(used, uint32_t(h.Size()));
                used += uint32_t((h.Size() + 15) & ~size_t(15));
                const Function run = reinterpret_cast<Function>(at);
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

}  // namespace
