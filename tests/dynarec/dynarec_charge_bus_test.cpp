// The 386 loop's blocks charge a straight run of register forms at once,
// from the prefetch backlog at its start: the run's waits, the backlog after
// it and the slice and step counts of its last instruction must be the
// interpreter's after every slice, with slices that end before, inside and
// after each run, on the 32-bit bus of the 386DX-33 and the 16-bit bus of
// the 386SX-20, with paging off and on.

#include <gtest/gtest.h>

#include <random>

#include "dynarec_twin.h"

namespace {

// A loop of `body` run CX/ECX times (set by `head`), then HLT: the closing
// JNZ's displacement worked out here.
Bytes Loop(const Bytes& head, const Bytes& body) {
    Bytes code = head;
    code.insert(code.end(), body.begin(), body.end());
    code.push_back(0x75);
    code.push_back(uint8_t(-int(body.size() + 2)));
    code.push_back(0xF4);
    return code;
}

TEST(DynarecChargeBus, StraightRunsOfRegisterFormsMatchTheInterpreter) {
    struct Case {
        const char* what;
        Mode mode;
        Bytes code;
    };
    const Case cases[] = {
        // mov ax,1234h / inc bx / add dx,ax / xor si,dx / add eax,11223344h
        // (a run of five, the last six bytes long), mov [0500h],ax (a memory
        // form between runs), sub dx,5 / mov di,si / and dx,7FFFh / dec cx.
        {"real mode, runs around a store", Mode::kReal,
         Loop({0xB9, 0x2C, 0x01}, {0xB8, 0x34, 0x12, 0x43, 0x01, 0xC2, 0x31, 0xD6, 0x66, 0x05, 0x44, 0x33, 0x22, 0x11,
                                   0xA3, 0x00, 0x05, 0x83, 0xEA, 0x05, 0x89, 0xF7, 0x81, 0xE2, 0xFF, 0x7F, 0x49})},
        // From an odd byte (a NOP first), a run cut by a forward JZ that is
        // never taken, and one-byte forms that outrun the prefetch queue.
        {"real mode, odd start and a branch between runs", Mode::kReal,
         Loop({0xB9, 0x2C, 0x01, 0x90},
              {0x42, 0x47, 0x01, 0xD7, 0x4E, 0x09, 0xC6, 0x85, 0xC9, 0x74, 0x02, 0x43, 0x43, 0x31, 0xD8, 0x40, 0x49})},
        // mov eax,1234h / inc ebx / add edx,eax / xor esi,edx / add ax,3344h,
        // mov [40500h],eax, sub edx,5 / mov edi,esi / and edx,7FFFh / dec ecx.
        {"flat 32-bit", Mode::kFlat32,
         Loop({0xB9, 0x2C, 0x01, 0x00, 0x00},
              {0xB8, 0x34, 0x12, 0x00, 0x00, 0x43, 0x01, 0xC2, 0x31, 0xD6, 0x66, 0x05, 0x44, 0x33, 0xA3, 0x00,
               0x05, 0x04, 0x00, 0x83, 0xEA, 0x05, 0x89, 0xF7, 0x81, 0xE2, 0xFF, 0x7F, 0x00, 0x00, 0x49})},
        {"paged 32-bit", Mode::kPaged32,
         Loop({0xB9, 0x2C, 0x01, 0x00, 0x00},
              {0xB8, 0x34, 0x12, 0x00, 0x00, 0x43, 0x01, 0xC2, 0x31, 0xD6, 0x66, 0x05, 0x44, 0x33, 0xA3, 0x00,
               0x05, 0x04, 0x00, 0x83, 0xEA, 0x05, 0x89, 0xF7, 0x81, 0xE2, 0xFF, 0x7F, 0x00, 0x00, 0x49})},
    };
    struct Slicing {
        int slices;
        uint32_t cycles;
    };
    const Slicing slicings[] = {{6000, 6}, {1500, 60}, {60, 3000}};
    for (const bool sx : {false, true}) {
        for (const Case& c : cases) {
            for (const Slicing& s : slicings) {
                SCOPED_TRACE(testing::Message() << c.what << (sx ? ", 386SX-20" : ", 386DX-33") << ", slices of 1 to "
                                                << s.cycles << " cycles");
                Twin t(c.mode, 3, Timing::kBus386);
                if (sx) Use386Sx(t);
                t.Place(c.code);
                // Slice by slice, with the last instruction's step count as well.
                t.RunSlicesWithSteps(s.cycles, s.slices);
                if (HasFatalFailure()) return;
                EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                EXPECT_GT(t.a.cpu.dynarec->bus_runs_compiled, 0u);
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 1000u) << "the loop ran compiled";
            }
        }
    }
}

// A run's charges depend on the prefetch backlog it starts with: the same
// runs entered with any backlog (set alike in both machines between slices)
// are charged for that backlog, not for the one their charges were last
// worked out for.
TEST(DynarecChargeBus, RunsEnteredWithAnyBacklogAreChargedForIt) {
    // mov cx,300 / then a loop of: mov ax,1234h / add eax,11223344h /
    // inc bx / xor si,dx / mov [0500h],ax / add dx,ax / mov di,si / dec cx.
    const Bytes code = Loop({0xB9, 0x2C, 0x01}, {0xB8, 0x34, 0x12, 0x66, 0x05, 0x44, 0x33, 0x22, 0x11, 0x43,
                                                 0x31, 0xD6, 0xA3, 0x00, 0x05, 0x01, 0xC2, 0x89, 0xF7, 0x49});
    for (const bool sx : {false, true}) {
        SCOPED_TRACE(sx ? "386SX-20" : "386DX-33");
        Twin t(Mode::kReal, 3, Timing::kBus386);
        if (sx) Use386Sx(t);
        t.Place(code);
        std::mt19937 random(5);
        for (int i = 0; i < 3000 && !t.b.cpu.halted; ++i) {
            const uint32_t backlog = random() % 4097;
            t.Each([&](InterpMachine& m) { m.cpu.timing_state.prefetch_backlog = backlog; });
            t.RunAndCompare(1, 1 + random() % 40, false);
            if (HasFatalFailure()) return;
        }
        EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
        EXPECT_GT(t.a.cpu.dynarec->bus_runs_compiled, 0u);
    }
}

// The generated programs on both 386 buses in every mode, in slices of a
// few cycles: register forms in runs of every length between the memory,
// stack, control and interpreted forms.
TEST(DynarecChargeBus, GeneratedProgramsOnBoth386BusesMatchTheInterpreter) {
    const Mode modes[] = {Mode::kReal, Mode::kProtected16, Mode::kFlat32, Mode::kPaged32};
    uint64_t runs = 0;
    for (const bool sx : {false, true}) {
        for (Mode mode : modes) {
            for (uint32_t seed = 1; seed <= 6; ++seed) {
                SCOPED_TRACE(testing::Message()
                             << "mode " << int(mode) << (sx ? ", 386SX-20" : ", 386DX-33") << " seed " << seed);
                Twin t(mode, 3, Timing::kBus386);
                if (sx) Use386Sx(t);
                Generator g(seed + 100, Is32(mode), true, true);
                t.Place(g.Program(20, 60));
                t.RunAndCompare(6000, 17 + seed * 7);
                if (HasFatalFailure()) return;
                EXPECT_TRUE(t.b.cpu.halted) << "the program ran to its end";
                runs += t.a.cpu.dynarec->bus_runs_compiled;
            }
        }
    }
    EXPECT_GT(runs, 20u) << "runs of register forms were compiled";
}

}  // namespace
