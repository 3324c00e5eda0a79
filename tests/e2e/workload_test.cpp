// The CPU-heavy workloads on each of the ten models with the recompiler on
// and off: the real-mode C program (WORK16.COM, from C: under FreeDOS) and
// the flat protected-mode boot floppy (WORK32.BIN) must print the same sum
// both ways, and the sum their passes give. The models below the Pentium
// 200 run fewer passes, so the whole sweep stays short.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/workload_run.h"
#include "dos_program.h"
#include "machine/machine_model.h"

namespace {

// A generous bound: the slowest model runs its passes in about a minute of
// guest time.
constexpr int kWorkloadFrames = 70 * 300;

// The sums of a pass count (0: the program's own), as the interpreter and
// QEMU (the same floppy; WORK16 from a FreeDOS floppy) print them.
// WORK32's x87 sum is "NONE" on a machine without a coprocessor.
struct Expected {
    int passes16;
    const char* sum16;
    uint32_t passes32;
    const char* sum32;
    const char* fpu32;
};
const Expected kShort = {3, "D687ADD9", 6, "F2EE6759", "D3EE64E8"};
const Expected kFull = {0, "903BB4DF", 0, "EE67F2C2", "AB035F31"};

// The Pentium 200 runs the programs' own pass counts, the others fewer.
const Expected& ExpectedFor(int model) { return model == kMachineModelCount - 1 ? kFull : kShort; }

void Report(const char* workload, int model, bool compiled, const WorkloadRun& r) {
    std::printf("%s on %s, recompiler %s: %.1f M instructions, %.1f%% compiled, %.2f s, %d frames between the marks\n",
                workload, kMachineModels[model].name, compiled ? "on" : "off", double(r.instructions) / 1e6,
                100.0 * r.Share(), r.host_seconds, r.frames_between);
}

// The share of a workload's instructions run in compiled blocks.
constexpr double kLeastCompiledShare = 0.90;

class Workload : public ::testing::TestWithParam<int> {};

TEST_P(Workload, RealModeProgramSumsAlikeWithAndWithoutTheRecompiler) {
    const int model = GetParam();
    const Expected& expected = ExpectedFor(model);
    for (bool compiled : {true, false}) {
        SCOPED_TRACE(compiled ? "recompiler on" : "recompiler off");
        DosProgramMachine d;
        d.model = model;
        ASSERT_TRUE(d.Boot("WORK16.COM"));
        ASSERT_EQ(d.m.core().SetDynarec(compiled), compiled);
        const size_t from = d.m.GuestConsole().size();
        Type(d.m, expected.passes16 ? "C:\\WORK16 " + std::to_string(expected.passes16) + "\n" : "C:\\WORK16\n");
        const WorkloadRun r = RunWorkload(d.m, "WORK16", from, kWorkloadFrames);
        ASSERT_TRUE(r.finished) << d.m.GuestConsole().substr(from) << d.m.Screen();
        EXPECT_EQ(r.sum, expected.sum16);
        EXPECT_TRUE(Contains(d.m.Screen(), std::string("WORK16 SUM ") + expected.sum16)) << d.m.Screen();
        // Blocks run only with the recompiler on, and then take nearly all
        // of the program's full run (the short runs of the slower models
        // are counted to a frame's grain, so only the full one is held to it).
        if (!compiled) {
            EXPECT_EQ(r.compiled, 0u);
        } else if (expected.passes16 == 0) {
            EXPECT_GE(r.Share(), kLeastCompiledShare);
        }
        Report("WORK16", model, compiled, r);
    }
}

TEST_P(Workload, ProtectedModeFloppySumsAlikeWithAndWithoutTheRecompiler) {
    const int model = GetParam();
    const Expected& expected = ExpectedFor(model);
    const std::vector<uint8_t> floppy = Work32Floppy(expected.passes32);
    ASSERT_FALSE(floppy.empty()) << "WORK32.BIN is not built in";
    for (bool compiled : {true, false}) {
        SCOPED_TRACE(compiled ? "recompiler on" : "recompiler off");
        BootMachine m;
        ASSERT_TRUE(m.Start(model, -1, &floppy));
        ASSERT_EQ(m.core().SetDynarec(compiled), compiled);
        const WorkloadRun r = RunWorkload(m, "WORK32", 0, kWorkloadFrames);
        ASSERT_TRUE(r.finished) << m.GuestConsole();
        const bool fpu = m.core().running_config.fpu_present;
        EXPECT_EQ(r.sum, std::string(expected.sum32) + " FPU " + (fpu ? expected.fpu32 : "NONE"));
        if (!compiled) {
            EXPECT_EQ(r.compiled, 0u);
        } else if (expected.passes32 == 0) {
            EXPECT_GE(r.Share(), kLeastCompiledShare);
        }
        Report("WORK32", model, compiled, r);
    }
}

INSTANTIATE_TEST_SUITE_P(AllModels, Workload, ::testing::Range(0, kMachineModelCount),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(kMachineModels[info.param].id);
                         });

}  // namespace
