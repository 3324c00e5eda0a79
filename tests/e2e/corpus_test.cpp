// The workload corpus (guest/tests/c16*.asm, c32*.asm, c87*.asm and the C
// programs of guest/tests/corpus_c/: 16-bit DOS programs, flat 32-bit
// integer programs, x87 programs and programs under a timer interrupt with
// port I/O) on the default 486DX2-66 and on the Pentium 200, each with the
// recompiler on and off: both runs print the same sum, and it is the sum
// QEMU prints for the same program and pass count. Three passes each keep
// the sweep short.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/workload_run.h"
#include "dos_program.h"
#include "machine/machine_model.h"

// The C programs' 64-bit division runtime, compiled for the host here so
// its answers can be held against the host's own division (in the guest,
// QEMU runs the same code and so cannot tell a wrong quotient).
namespace rt64 {
#include "../../guest/tests/corpus_c/rt64.c"
}  // namespace rt64

namespace {

constexpr int kCorpusFrames = 70 * 120;
constexpr uint32_t kPasses = 3;

struct Program {
    const char* name;
    const char* file;
    const char* sum;  // QEMU's (qemu-system-i386 -cpu pentium) at three passes
    bool x87;
};
const Program kPrograms[] = {
    {"C16CALC", "C16CALC.COM", "A7CD4D7A", false},   {"C16STR", "C16STR.COM", "DA41E5FA", false},
    {"C16PFX", "C16PFX.COM", "053B92A1", false},     {"C32SORT", "C32SORT.BIN", "82D77B20", false},
    {"C32HASH", "C32HASH.BIN", "4B72C7F5", false},   {"C32VM", "C32VM.BIN", "00E5AA47", false},
    {"C32BITS", "C32BITS.BIN", "3448A80F", false},   {"C32LZ", "C32LZ.BIN", "26A0F587", false},
    {"C87ARITH", "C87ARITH.BIN", "74C21912", true},  {"C87SCHED", "C87SCHED.BIN", "C592A1CA", true},
    {"C87TRIG", "C87TRIG.BIN", "72887254", true},    {"C32TICK", "C32TICK.BIN", "763B30C3", false},
    {"C32FRAME", "C32FRAME.BIN", "0DEE54D4", false}, {"C16SMC", "C16SMC.COM", "3400E63D", false},
    {"C32TOK", "C32TOK.BIN", "A4A89504", false},     {"C32I64", "C32I64.BIN", "8730BC1E", false},
    {"C32TREE", "C32TREE.BIN", "90A092A2", false},   {"C32IMG", "C32IMG.BIN", "C47F61FA", false},
};

bool IsDosProgram(const Program& p) { return std::string(p.file).ends_with(".COM"); }

// One run of a program on a model; the run's record (its sum empty when it
// did not get that far) and a note for the failure message.
WorkloadRun RunProgram(const Program& p, int model, bool compiled, std::string* note) {
    if (IsDosProgram(p)) {
        DosProgramMachine d;
        d.model = model;
        const ::testing::AssertionResult booted = d.Boot(p.file);
        if (!booted) {
            *note = booted.message();
            return {};
        }
        d.m.core().SetDynarec(compiled);
        const size_t from = d.m.GuestConsole().size();
        Type(d.m, std::string("C:\\") + p.name + " " + std::to_string(kPasses) + "\n");
        WorkloadRun r = RunWorkload(d.m, p.name, from, kCorpusFrames);
        *note = d.m.GuestConsole().substr(from);
        return r;
    }
    const std::vector<uint8_t> floppy = CorpusFloppy(p.file, kPasses);
    if (floppy.empty()) {
        *note = std::string(p.file) + " is not built in or has no pass-count tag";
        return {};
    }
    BootMachine m;
    if (!m.Start(model, -1, &floppy)) {
        *note = "the machine did not start";
        return {};
    }
    m.core().SetDynarec(compiled);
    WorkloadRun r = RunWorkload(m, p.name, 0, kCorpusFrames);
    *note = m.GuestConsole();
    return r;
}

class Corpus : public ::testing::TestWithParam<int> {};

TEST_P(Corpus, EveryProgramSumsAsQemuWithAndWithoutTheRecompiler) {
    const int model = GetParam();
    for (const Program& p : kPrograms) {
        for (bool compiled : {true, false}) {
            SCOPED_TRACE(std::string(p.name) + (compiled ? ", recompiler on" : ", recompiler off"));
            std::string note;
            const WorkloadRun r = RunProgram(p, model, compiled, &note);
            ASSERT_TRUE(r.finished) << note;
            EXPECT_EQ(r.sum, p.sum) << note;
            if (!compiled) {
                EXPECT_EQ(r.compiled, 0u);
            }
            const double all = r.instructions ? double(r.instructions) : 1.0;
            std::printf("%s on %s, recompiler %s: %.1f M instructions, %.1f%% compiled, %.1f%% interpreted in blocks\n",
                        p.name, kMachineModels[model].name, compiled ? "on" : "off", double(r.instructions) / 1e6,
                        100.0 * r.Share(), 100.0 * double(r.interpreted) / all);
        }
    }
}

// The default 486DX2-66 and the Pentium 200 (both have a coprocessor).
INSTANTIATE_TEST_SUITE_P(Models, Corpus, ::testing::Values(2, kMachineModelCount - 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(kMachineModels[info.param].id);
                         });

}  // namespace

namespace {

TEST(CorpusRuntime, SixtyFourBitDivisionMatchesTheHosts) {
    struct Case {
        uint64_t n, d;
    };
    // Divisors of 32 bits with quotients past 32 bits (two DIVs) and within
    // (one), divisors wider than 32 bits and above 2^63 (bit by bit), and
    // dividends below the divisor.
    const Case cases[] = {
        {0, 1},
        {1, 1},
        {0xFFFFFFFFFFFFFFFFull, 1},
        {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFull},
        {0x123456789ABCDEF0ull, 7},
        {0x00000000FFFFFFFEull, 0xFFFFFFFFull},
        {0x00000001FFFFFFFFull, 0x80000000ull},
        {0x123456789ABCDEF0ull, 0x100000000ull},
        {0xFFFFFFFFFFFFFFFFull, 0x1FFFFFFFFull},
        {0x8000000000000000ull, 0x8000000000000001ull},
        {0xFFFFFFFFFFFFFFFFull, 0x8000000000000001ull},
        {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFEull},
        {0x7FFFFFFFFFFFFFFFull, 0xC000000000000000ull},
        {5, 0xFFFFFFFFFFFFFFFFull},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + " / " + std::to_string(c.d));
        rt64::u64 rem = 0;
        EXPECT_EQ(rt64::__udivmoddi4(c.n, c.d, &rem), c.n / c.d);
        EXPECT_EQ(rem, c.n % c.d);
        EXPECT_EQ(rt64::__udivdi3(c.n, c.d), c.n / c.d);
        EXPECT_EQ(rt64::__umoddi3(c.n, c.d), c.n % c.d);
        // The signed forms truncate toward zero, the remainder taking the
        // dividend's sign, in each sign of both operands.
        for (int signs = 0; signs < 4; ++signs) {
            const int64_t n = int64_t(c.n >> 1) * ((signs & 1) ? -1 : 1);
            const int64_t d = int64_t((c.d >> 1) | 1) * ((signs & 2) ? -1 : 1);
            EXPECT_EQ(rt64::__divdi3(n, d), n / d);
            EXPECT_EQ(rt64::__moddi3(n, d), n % d);
        }
    }
}

}  // namespace
