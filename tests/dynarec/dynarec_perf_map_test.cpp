// The profiler's symbol map of the code buffer: written only when the
// environment asks for it, one line per piece of code, each naming where
// that code really lies (a block's chained entry and its body by the
// block's linear address), so that a profile's hot addresses read as the
// guest code they run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../interp/interp_machine.h"
#include "cpu/dynarec/dynarec.h"

namespace {

std::string MapPath() { return "/tmp/perf-" + std::to_string(long(getpid())) + ".map"; }

struct MapLine {
    uint64_t start, size;
    std::string name;
};

std::vector<MapLine> ReadMap(const std::string& path) {
    std::vector<MapLine> lines;
    std::ifstream in(path);
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream s(text);
        MapLine l;
        s >> std::hex >> l.start >> l.size >> l.name;
        EXPECT_FALSE(s.fail()) << text;
        lines.push_back(l);
    }
    return lines;
}

// Two loops in real mode, then HLT: MOV CX,40 / l1: INC AX / DEC CX / JNZ
// l1 / MOV CX,40 / l2: ADD BX,AX / DEC CX / JNZ l2 / HLT.
void RunTwoLoops(InterpMachine& m) {
    m.cpu.dynarec->compile_threshold = 1;
    m.cpu.dynarec->min_instructions = 1;
    m.Poke(m.Linear(SEG_CS, 0x100),
           {0xB9, 0x28, 0x00, 0x40, 0x49, 0x75, 0xFC, 0xB9, 0x28, 0x00, 0x01, 0xC3, 0x49, 0x75, 0xFB, 0xF4});
    m.cpu.fetch.length = 0;
    for (int i = 0; i < 200 && !m.cpu.halted; ++i) {
        StepResult r;
        m.context.start_cycles = 0;
        m.cpu.Run(r, 50, &m.context, false);
    }
    ASSERT_TRUE(m.cpu.halted);
    EXPECT_EQ(m.cpu.regs[0] & 0xFFFF, 40u);
}

// The map's lines against the blocks compiled now.
void ExpectMapOfBlocks(const Dynarec& d) {
    ASSERT_GE(d.block_count, 2u);
    const std::vector<MapLine> lines = ReadMap(MapPath());
    ASSERT_FALSE(lines.empty());
    // The shared routines first, from the buffer's start.
    EXPECT_EQ(lines[0].name, "korvane_shared_routines");
    EXPECT_EQ(lines[0].start, reinterpret_cast<uintptr_t>(d.code.base));
    EXPECT_EQ(lines[0].size, d.trampoline_size);
    // Every compiled block: its entry ends where its body starts, the body
    // at the code the run loop enters; nothing overlaps, all in the buffer.
    uint32_t compiled = 0;
    for (uint32_t i = 0; i < d.block_count; ++i) {
        const DynarecBlock& b = d.blocks[i];
        if (b.status != Dynarec::kCompiled) continue;
        ++compiled;
        char suffix[32];
        std::snprintf(suffix, sizeof(suffix), "_%08x_16", b.linear);
        const MapLine* entry = nullptr;
        const MapLine* body = nullptr;
        for (const MapLine& l : lines) {
            if (l.name == std::string("korvane_entry") + suffix) entry = &l;
            if (l.name == std::string("korvane_block") + suffix) body = &l;
        }
        ASSERT_TRUE(entry && body) << "block at " << std::hex << b.linear;
        EXPECT_EQ(body->start, reinterpret_cast<uintptr_t>(b.host_code));
        EXPECT_EQ(entry->start + entry->size, body->start);
        EXPECT_LE(entry->start, reinterpret_cast<uintptr_t>(b.chain_entry));
        EXPECT_GT(body->start, reinterpret_cast<uintptr_t>(b.chain_entry));
    }
    EXPECT_EQ(lines.size(), 1 + 2 * size_t(compiled));
    const uintptr_t base = reinterpret_cast<uintptr_t>(d.code.base);
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_GE(lines[i].start, lines[i - 1].start + lines[i - 1].size) << lines[i].name;
        EXPECT_LE(lines[i].start + lines[i].size, base + d.code_used) << lines[i].name;
    }
}

TEST(PerfMap, NamesEveryBlocksEntryAndBodyWhereTheyLie) {
    std::remove(MapPath().c_str());
    setenv("KORVANE_PERF_MAP", "1", 1);
    InterpMachine m(4);
    const bool on = m.cpu.SetDynarec(true);
    unsetenv("KORVANE_PERF_MAP");
    ASSERT_TRUE(on);
    RunTwoLoops(m);
    ExpectMapOfBlocks(*m.cpu.dynarec);
    // A flush starts the map over: the code made again at the same places
    // has only its own lines (a profiler takes an older line first).
    m.cpu.FlushDynarec();
    EXPECT_TRUE(ReadMap(MapPath()).empty());
    m.SetRealMode(0x1000, 0x0100);
    m.cpu.halted = 0;
    m.cpu.regs[0] = 0;
    RunTwoLoops(m);
    ExpectMapOfBlocks(*m.cpu.dynarec);
    std::remove(MapPath().c_str());
}

TEST(PerfMap, WithoutTheVariableNothingIsWritten) {
    std::remove(MapPath().c_str());
    for (const char* value : {static_cast<const char*>(nullptr), ""}) {
        if (value)
            setenv("KORVANE_PERF_MAP", value, 1);
        else
            unsetenv("KORVANE_PERF_MAP");
        InterpMachine m(4);
        ASSERT_TRUE(m.cpu.SetDynarec(true));
        unsetenv("KORVANE_PERF_MAP");
        RunTwoLoops(m);
        EXPECT_EQ(m.cpu.dynarec->perf_map, nullptr);
        EXPECT_GE(m.cpu.dynarec->block_count, 2u);
        std::FILE* f = std::fopen(MapPath().c_str(), "r");
        EXPECT_EQ(f, nullptr);
        if (f) std::fclose(f);
    }
}

}  // namespace
