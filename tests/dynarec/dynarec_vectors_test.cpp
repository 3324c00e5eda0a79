// The hardware-recorded 80286 vectors with compiled blocks. Each vector
// runs three times from its initial state on two machines that differ only
// in the recompiler (on and compiling at the first run, or off), so that by
// the third run the decoded-instruction cache holds the vector's instruction
// and the recompiler has made a block of it. Every run must leave the two
// machines alike: registers, flags, segments, the vector's memory bytes,
// the cycles and the instruction count, in each of the run loops.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/gzip_lines.h"
#include "../interp/interp_machine.h"
#include "../interp/loop_timing.h"
#include "cpu/dynarec/dynarec.h"
#include "cpu/interp/decode_cache.h"

#ifndef KORVANE_SHARED_DIR
#define KORVANE_SHARED_DIR "../shared"
#endif

namespace {

using nlohmann::json;

const std::string kVectorDir = std::string(KORVANE_SHARED_DIR) + "/testdata/cpu286";

const char* const kRegNames[] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
const char* const kSegNames[] = {"es", "cs", "ss", "ds"};

// One vector's initial state and the memory it touches.
struct Vector {
    std::string name;
    std::vector<uint8_t> bytes;
    uint16_t regs[8];
    uint16_t segs[4];
    uint16_t ip;
    uint16_t flags;
    std::vector<std::pair<uint32_t, uint8_t>> ram;
    std::vector<uint32_t> touched;  // the initial and final bytes' addresses
    bool cacheable;                 // its instruction is a form compiled blocks hold
};

bool IsPrefix(uint8_t b) {
    return b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0xF0 || b == 0xF2 || b == 0xF3;
}

bool LoadVectors(std::vector<Vector>& out, std::string& error) {
    std::ifstream index_file(kVectorDir + "/index.json");
    if (!index_file) {
        error = "no vectors at " + kVectorDir;
        return false;
    }
    const json index = json::parse(index_file);
    for (const json& form : index["forms"]) {
        std::vector<std::string> lines;
        if (!ReadGzipLines(kVectorDir + "/" + form["file"].get<std::string>(), lines)) {
            error = "cannot read " + form["file"].get<std::string>();
            return false;
        }
        for (const std::string& line : lines) {
            const json t = json::parse(line);
            Vector v;
            v.name = t["name"].get<std::string>();
            for (const json& b : t["bytes"]) v.bytes.push_back(uint8_t(b.get<int>()));
            const json& ir = t["initial"]["regs"];
            for (int i = 0; i < 8; ++i) v.regs[i] = uint16_t(ir[kRegNames[i]].get<uint32_t>());
            for (int s = 0; s < 4; ++s) v.segs[s] = uint16_t(ir[kSegNames[s]].get<uint32_t>());
            v.ip = uint16_t(ir["ip"].get<uint32_t>());
            v.flags = uint16_t(ir["flags"].get<uint32_t>());
            for (const json& b : t["initial"]["ram"]) {
                v.ram.emplace_back(b[0].get<uint32_t>(), uint8_t(b[1].get<uint32_t>()));
                v.touched.push_back(b[0].get<uint32_t>());
            }
            for (const json& b : t["final"]["ram"]) v.touched.push_back(b[0].get<uint32_t>());
            size_t op = 0;
            while (op < v.bytes.size() && IsPrefix(v.bytes[op])) ++op;
            v.cacheable = op < v.bytes.size() && v.bytes[0] != 0xF0 && DecodeCacheableOpcode(v.bytes[op]);
            out.push_back(std::move(v));
        }
    }
    return true;
}

// The vector's initial state, without a processor reset: a reset retimes
// the processor, which drops every compiled block.
void Load(InterpMachine& m, const Vector& v) {
    Cpu& c = m.cpu;
    c.cr0 &= ~CR0_PE;
    c.halted = 0;
    c.shutdown = 0;
    c.shadow_kind = 0;
    c.shadow_count = 0;
    c.in_delivery = 0;
    c.rep = RepState();
    c.pending = PendingException();
    for (int i = 0; i < 8; ++i) c.regs[i] = v.regs[i];
    for (int s = 0; s < 4; ++s) c.LoadRealModeSegment(s, v.segs[s]);
    c.LoadRealModeSegment(SEG_FS, 0);
    c.LoadRealModeSegment(SEG_GS, 0);
    c.eip = v.ip;
    c.eflags = (v.flags & 0x0FFF) | 2;
    c.idtr_base = 0;
    c.idtr_limit = 0x3FF;
    c.UpdateMode();
    c.OnCodeSegmentChanged();
    for (const auto& [address, value] : v.ram) m.Ram()[address] = value;
    c.fetch.length = 0;
    // Raised by a vector's port or bus access; the scheduler would clear it.
    m.context.recheck = 0;
}

// Runs to the vector's HLT (or a shutdown) in short slices.
void RunVector(InterpMachine& m, uint64_t& cycles, uint64_t& instructions) {
    cycles = 0;
    instructions = 0;
    for (int slice = 0; slice < 12 && !m.cpu.halted && !m.cpu.shutdown; ++slice) {
        StepResult r;
        m.context.start_cycles = 0;
        m.cpu.Run(r, 40, &m.context, false);
        cycles += r.cycles;
        instructions += r.instructions;
    }
}

std::string Describe(const Vector& v) {
    std::ostringstream s;
    s << v.name << " bytes";
    for (uint8_t b : v.bytes) s << ' ' << std::hex << int(b);
    return s.str();
}

TEST(DynarecVectors, RecordedVectorsRunAsInTheInterpreter) {
    std::vector<Vector> vectors;
    std::string error;
    ASSERT_TRUE(LoadVectors(vectors, error)) << error;
    ASSERT_GT(vectors.size(), 10000u);
    for (Timing timing : {Timing::kBasic, Timing::kBus386, Timing::kFull486, Timing::kPentium}) {
        SCOPED_TRACE(testing::Message() << "timing " << int(timing));
        const int family = timing == Timing::kBasic ? 3 : FamilyOf(timing);
        InterpMachine a(family), b(family);
        CpuTiming ta, tb;
        std::vector<uint8_t> kinds = TestPageKinds();
        ASSERT_TRUE(a.cpu.SetDynarec(true));
        a.cpu.dynarec->compile_threshold = 1;
        a.cpu.dynarec->min_instructions = 1;
        ApplyTiming(a, ta, timing, kinds);
        ApplyTiming(b, tb, timing, kinds);
        uint32_t compiled_runs = 0;
        uint32_t cacheable = 0;
        int failures = 0;
        for (const Vector& v : vectors) {
            if (v.cacheable) ++cacheable;
            // One frame's compile budget would not last the table.
            a.cpu.dynarec->NewFrame();
            for (int pass = 0; pass < 3; ++pass) {
                Load(a, v);
                Load(b, v);
                const uint64_t runs_before = a.cpu.dynarec->block_runs;
                uint64_t ca, ia, cb, ib;
                RunVector(a, ca, ia);
                RunVector(b, cb, ib);
                if (pass == 2 && a.cpu.dynarec->block_runs > runs_before) ++compiled_runs;
                bool same = ca == cb && ia == ib && a.cpu.eip == b.cpu.eip && a.cpu.eflags == b.cpu.eflags &&
                            a.cpu.halted == b.cpu.halted && a.cpu.shutdown == b.cpu.shutdown;
                for (int r = 0; r < 8; ++r) same = same && a.cpu.regs[r] == b.cpu.regs[r];
                for (int s = 0; s < 6; ++s)
                    same = same && a.cpu.seg[s].selector == b.cpu.seg[s].selector &&
                           a.cpu.seg[s].base == b.cpu.seg[s].base;
                for (uint32_t address : v.touched) same = same && a.Ram()[address] == b.Ram()[address];
                if (!same) {
                    ADD_FAILURE() << Describe(v) << " pass " << pass << ": cycles " << ca << "/" << cb
                                  << " instructions " << ia << "/" << ib << " eip " << std::hex << a.cpu.eip << "/"
                                  << b.cpu.eip << " eflags " << a.cpu.eflags << "/" << b.cpu.eflags << " ax "
                                  << a.cpu.regs[0] << "/" << b.cpu.regs[0];
                    ++failures;
                    break;
                }
            }
            if (failures >= 10) break;
        }
        if (::testing::Test::HasFailure()) return;
        std::printf("timing %d: %u of %zu vectors ran a compiled block (%u of a compiled form)\n", int(timing),
                    compiled_runs, vectors.size(), cacheable);
        // Nearly every vector of a form the blocks hold ran one; the rest are
        // those whose instruction faulted or jumped out of its code segment.
        EXPECT_GT(compiled_runs, cacheable * 9 / 10);
    }
}

}  // namespace
