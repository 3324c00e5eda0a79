#pragma once
// The CPU-heavy guest workloads (guest/tests/work16.c, a DOS program, and
// guest/tests/work32.asm, a boot floppy) run on a booted machine: frames run
// until the program's end mark, and the guest instructions between its start
// and end marks, how many of them ran in compiled blocks and the host time
// they took are counted (to a frame's grain).

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/embedded_files.h"
#include "common/boot_machine.h"
#include "cpu/cpu.h"
#include "cpu/dynarec/dynarec.h"
#include "machine/korvane_core_access.h"

// WORK32.BIN keeps its pass count in the dword after the tag "PCNT" at the
// start of its second sector.
constexpr size_t kWork32PassTag = 0x200;

// The boot floppy of an embedded workload that keeps its pass count there
// (WORK32.BIN and the corpus's 32-bit programs) with `passes` passes (0:
// the program's own count); empty when the program is not built in or has
// no tag.
inline std::vector<uint8_t> CorpusFloppy(const char* file, uint32_t passes) {
    const EmbeddedFile* f = FindEmbeddedFile(file);
    if (!f || f->size < kWork32PassTag + 8 || std::memcmp(f->data + kWork32PassTag, "PCNT", 4) != 0) return {};
    std::vector<uint8_t> image = FloppyWithBootSector(f->data, f->size);
    for (int i = 0; passes && i < 4; ++i) image[kWork32PassTag + 4 + i] = uint8_t(passes >> (8 * i));
    return image;
}

inline std::vector<uint8_t> Work32Floppy(uint32_t passes) { return CorpusFloppy("WORK32.BIN", passes); }

struct WorkloadRun {
    bool started = false;
    bool finished = false;
    std::string sum;            // what follows "<name> SUM " on its line
    uint64_t instructions = 0;  // between the marks
    uint64_t compiled = 0;      // of them, run as compiled host code
    uint64_t interpreted = 0;   // and run by the interpreter inside blocks
    double host_seconds = 0;
    int frames = 0;          // all that ran
    int frames_between = 0;  // from the frame that showed the start mark to the one that showed the end mark
    // Between the marks: blocks entered from another block's exit (of them
    // through a patched jump) and from the run loop.
    uint64_t chained_transfers = 0;
    uint64_t native_transfers = 0;
    uint64_t run_loop_entries = 0;
    // Between the marks: blocks made, blocks found changed at entry, flushes
    // of every block, and patched jumps put back because a block was dropped.
    uint64_t blocks_compiled = 0;
    uint64_t invalidations = 0;
    uint64_t flushes = 0;
    uint64_t unpatched_exits = 0;

    double Share() const { return instructions ? double(compiled) / double(instructions) : 0.0; }
    double PerHostSecond() const { return host_seconds > 0 ? double(instructions) / host_seconds : 0.0; }
};

// Runs whole frames until "<name> END" shows in the guest console past its
// first `from` bytes, at most `max_frames`.
inline WorkloadRun RunWorkload(BootMachine& m, const std::string& name, size_t from, int max_frames) {
    using Clock = std::chrono::steady_clock;
    const Cpu& cpu = *CoreDevices(m.core()).cpu;
    const std::string start_mark = name + " START", end_mark = name + " END", sum_mark = name + " SUM ";
    WorkloadRun r;
    uint64_t instructions = 0, compiled = 0, interpreted = 0;
    WorkloadRun at_start;
    const auto take = [&cpu](WorkloadRun& into) {
        const Dynarec* d = cpu.dynarec;
        into.chained_transfers = d ? d->chained_transfers : 0;
        into.native_transfers = d ? d->native_transfers : 0;
        into.run_loop_entries = d ? d->run_loop_entries : 0;
        into.blocks_compiled = d ? d->blocks_compiled : 0;
        into.invalidations = d ? d->invalidations : 0;
        into.flushes = d ? d->flushes : 0;
        into.unpatched_exits = d ? d->unpatched_exits : 0;
    };
    Clock::time_point started;
    int start_frame = 0;
    std::string out;
    while (r.frames < max_frames && !r.finished) {
        m.Run(1);
        ++r.frames;
        const std::string all = m.GuestConsole();
        out = from < all.size() ? all.substr(from) : std::string();
        if (!r.started && out.find(start_mark) != std::string::npos) {
            r.started = true;
            instructions = cpu.instructions_run;
            compiled = cpu.compiled_instructions_run;
            interpreted = cpu.interpreted_in_block_run;
            take(at_start);
            started = Clock::now();
            start_frame = r.frames;
        }
        if (r.started && out.find(end_mark) != std::string::npos) {
            r.finished = true;
            r.host_seconds = std::chrono::duration<double>(Clock::now() - started).count();
            r.instructions = cpu.instructions_run - instructions;
            r.compiled = cpu.compiled_instructions_run - compiled;
            r.interpreted = cpu.interpreted_in_block_run - interpreted;
            r.frames_between = r.frames - start_frame;
            take(r);
            r.chained_transfers -= at_start.chained_transfers;
            r.native_transfers -= at_start.native_transfers;
            r.run_loop_entries -= at_start.run_loop_entries;
            r.blocks_compiled -= at_start.blocks_compiled;
            r.invalidations -= at_start.invalidations;
            r.flushes -= at_start.flushes;
            r.unpatched_exits -= at_start.unpatched_exits;
        }
    }
    const size_t at = out.find(sum_mark);
    if (at != std::string::npos) {
        const size_t begin = at + sum_mark.size();
        r.sum = out.substr(begin, out.find_first_of("\r\n", begin) - begin);
    }
    return r;
}
