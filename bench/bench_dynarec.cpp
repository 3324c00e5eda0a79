// The run loops with and without compiled blocks on the tight loop
//   loop: add eax,ebx / xor edx,eax / dec ecx / jnz loop
// in 32-bit flat protected mode over RAM alone, run in slices of a million
// cycles as the scheduler hands them out: untimed on a 486, on a Pentium
// with its pairing timing model, on a 486DX2-66 with its fully timed loop
// (cache off and on) and on a 386DX-33 and a 386SX-20 (16-bit bus) with their bus timing. Reports guest instructions per
// host second (counted from ECX), and for the compiled runs the host bytes
// per guest instruction of the blocks made. The same loop closed by LOOP
//   loop: add eax,ebx / xor edx,eax / loop loop
// (one instruction the interpreter's decoded-instruction cache never holds)
// runs interpreted and compiled in the untimed, Pentium and 486 loops. A
// loop of shifts, rotates and multiplies,
//   loop: shl eax,3 / rol edx,5 / imul eax,ebx / add edx,eax / shr eax,1 /
//         dec ecx / jnz loop
// runs the same way untimed and on the timed set-ups. A loop of block copies
//   loop: mov esi,src / mov edi,dst / mov ecx,256 / rep movsd /
//         mov ecx,256 / rep stosd / dec ebp / jnz loop
// runs untimed and on the timed set-ups (each REP counted as one instruction,
// the passes counted from EBP). The 8 MB paged working set of
// paged_set_machine.h, which misses the translation cache on every pass,
// runs interpreted and compiled, untimed, on the Pentium and on the fully
// timed 486DX2-66.
// An x87 loop
//   loop: fld dword [a] / fmul dword [b] / fadd dword [c] / fstp dword [d] /
//         dec ecx / jnz loop
// and a loop of single string instructions
//   loop: mov esi,src / mov edi,dst / movsd / lodsd / stosd / scasd /
//         dec ecx / jnz loop
// run interpreted and compiled in the untimed, Pentium and 486 loops. A
// loop of short repeated strings
//   loop: mov esi,src / mov edi,dst / mov ecx,8 / rep movsd /
//         mov esi,src / mov edi,dst / mov ecx,11 / repe cmpsb /
//         dec ebp / jnz loop
// runs compiled on the timed set-ups.
// KORVANE_STEADY_COPIES=0 runs the steady passes of loop blocks in their
// quick body instead of their own copy, as before there was one.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/dynarec/dynarec.h"
#include "cpu/dynarec/host_encoder.h"
#include "cpu/timing/cpu_timing.h"
#include "cpu/x87/fpu.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"
#include "paged_set_machine.h"

namespace {

enum class LoopTiming { kUntimed, kPentium, kFull486, kFull486Cached, kBus386, kBus386Sx };

struct LoopCode {
    const uint8_t* bytes;
    size_t size;
    uint32_t per_pass;  // guest instructions of one pass
    int counter = 1;    // the register that counts the passes down
};
const uint8_t kAddXorLoop[] = {0x01, 0xD8, 0x31, 0xC2, 0x49, 0x75, 0xF9, 0xEB, 0xFE};
const uint8_t kShiftMultiplyLoop[] = {0xC1, 0xE0, 0x03, 0xC1, 0xC2, 0x05, 0x0F, 0xAF, 0xC3,
                                      0x01, 0xC2, 0xD1, 0xE8, 0x49, 0x75, 0xF0, 0xEB, 0xFE};
constexpr LoopCode kTightLoop = {kAddXorLoop, sizeof(kAddXorLoop), 4};
const uint8_t kLoopClosedByLoop[] = {0x01, 0xD8, 0x31, 0xC2, 0xE2, 0xFA, 0xEB, 0xFE};
constexpr LoopCode kShiftLoop = {kShiftMultiplyLoop, sizeof(kShiftMultiplyLoop), 7};
constexpr LoopCode kClosedByLoop = {kLoopClosedByLoop, sizeof(kLoopClosedByLoop), 3};
const uint8_t kBlockCopyLoop[] = {0xBE, 0x00, 0x00, 0x10, 0x00, 0xBF, 0x00, 0x00, 0x14, 0x00,
                                  0xB9, 0x00, 0x01, 0x00, 0x00, 0xF3, 0xA5, 0xB9, 0x00, 0x01,
                                  0x00, 0x00, 0xF3, 0xAB, 0x4D, 0x75, 0xE5, 0xEB, 0xFE};
constexpr LoopCode kCopyLoop = {kBlockCopyLoop, sizeof(kBlockCopyLoop), 8, 5};
const uint8_t kFloatLoop[] = {0xD9, 0x05, 0x00, 0x00, 0x10, 0x00, 0xD8, 0x0D, 0x04, 0x00, 0x10, 0x00, 0xD8, 0x05, 0x08,
                              0x00, 0x10, 0x00, 0xD9, 0x1D, 0x0C, 0x00, 0x10, 0x00, 0x49, 0x75, 0xE5, 0xEB, 0xFE};
constexpr LoopCode kX87Loop = {kFloatLoop, sizeof(kFloatLoop), 6};
const uint8_t kSingleStringLoop[] = {0xBE, 0x00, 0x00, 0x10, 0x00, 0xBF, 0x00, 0x00, 0x14, 0x00,
                                     0xA5, 0xAD, 0xAB, 0xAF, 0x49, 0x75, 0xEF, 0xEB, 0xFE};
constexpr LoopCode kStringStepLoop = {kSingleStringLoop, sizeof(kSingleStringLoop), 8};
// Short repeated strings as a DOS kernel runs them: a 32-byte copy and an
// 11-byte name compare (equal all the way) each pass.
const uint8_t kShortRepeatLoop[] = {0xBE, 0x00, 0x00, 0x10, 0x00, 0xBF, 0x00, 0x00, 0x14, 0x00, 0xB9, 0x08, 0x00,
                                    0x00, 0x00, 0xF3, 0xA5, 0xBE, 0x00, 0x00, 0x10, 0x00, 0xBF, 0x00, 0x00, 0x14,
                                    0x00, 0xB9, 0x0B, 0x00, 0x00, 0x00, 0xF3, 0xA6, 0x4D, 0x75, 0xDB, 0xEB, 0xFE};
constexpr LoopCode kShortStringLoop = {kShortRepeatLoop, sizeof(kShortRepeatLoop), 10, 5};

struct LoopMachine {
    MemoryBus bus;
    std::vector<uint8_t> ram = std::vector<uint8_t>(2u << 20);
    std::unique_ptr<Cpu> cpu = std::make_unique<Cpu>();
    BusAccessContext ctx;
    CpuTiming timing;
    std::vector<uint8_t> page_kinds = std::vector<uint8_t>(1u << 20, 0);
    Fpu fpu;

    explicit LoopMachine(bool compiled, LoopTiming how = LoopTiming::kUntimed, const LoopCode& code = kTightLoop) {
        const bool pentium_timed = how == LoopTiming::kPentium;
        bus.AddRegion(kRegionMainRam, "RAM", ram.data(), ram.data(), uint32_t(ram.size()), 0,
                      MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped);
        Cpu& c = *cpu;
        c.memory_bus = &bus;
        if (pentium_timed)
            c.ConfigureModel(5, 0x52C, 0x10, true);
        else if (how == LoopTiming::kBus386 || how == LoopTiming::kBus386Sx)
            c.ConfigureModel(3, 0x308, 0x10, false);
        else
            c.ConfigureModel(4, 0x433, 0x10, false);
        c.Reset();
        if (pentium_timed) {
            CpuTiming::BuildCycleTables();
            c.timing = &timing;
            c.timing_state.cycle_tables = 1;
            c.pentium_timing = 1;
        } else if (how != LoopTiming::kUntimed) {
            CpuTiming::BuildCycleTables();
            c.timing = &timing;
            c.timing_state.page_kinds = page_kinds.data();
            if (how == LoopTiming::kBus386) {
                timing.ConfigureBusTiming(c, &kBusTiming386Dx33, kBusTiming386Dx33.memory, 32, 33000000, 33000000);
            } else if (how == LoopTiming::kBus386Sx) {
                timing.ConfigureBusTiming(c, &kBusTiming386Sx20, kBusTiming386Sx20.memory, 16, 20000000, 20000000);
            } else {
                c.timing_state.cycle_tables = 1;
                if (how == LoopTiming::kFull486Cached) {
                    timing.cache_timing = 1;
                    timing.cacheable_kinds = 2;
                    c.cr0 &= ~CR0_CD;
                    c.cache_line_mask = 8 * 64 - 1;
                }
                timing.ConfigureBusTiming(c, &kBusTiming486Dx2, kBusTiming486Dx2.memory, 32, 66000000, 33000000);
            }
        }
        fpu.SetInitialState(1);
        c.fpu = &fpu;
        c.bus_context = &ctx;
        c.SyncMemoryMap();
        std::memcpy(&ram[0x1000], code.bytes, code.size);
        c.WriteCr0(c.cr0 | CR0_PE);
        for (int i = 0; i < 6; ++i)
            c.seg[i] = CpuSegment{0x10, uint16_t(i == SEG_CS ? 0x001B : 0x0017), 0, 0xFFFFFFFF, 0};
        c.UpdateMode();
        c.OnCodeSegmentChanged();
        c.regs[0] = 0x12345678;
        c.regs[3] = 0x9E3779B9;
        if (compiled) c.SetDynarec(true);
        // KORVANE_STEADY_COPIES=0: steady loop passes run in the quick body
        // as before they had a copy of their own (for comparisons).
        const char* copies = std::getenv("KORVANE_STEADY_COPIES");
        if (compiled && c.dynarec && copies && copies[0] == '0') c.dynarec->steady_copies = false;
    }
};

// With `frames` each slice starts a new frame of the recompiler, as the
// machine's frames do.
void RunLoop(benchmark::State& state, bool compiled, LoopTiming how = LoopTiming::kUntimed,
             const LoopCode& code = kTightLoop, bool frames = false) {
    LoopMachine m(compiled, how, code);
    Cpu& cpu = *m.cpu;
    if (compiled && !cpu.DynarecEnabled()) {
        state.SkipWithError("no executable memory");
        return;
    }
    uint64_t instructions = 0;
    for (auto _ : state) {
        if (compiled && frames) cpu.dynarec->NewFrame();
        cpu.regs[code.counter] = 0xFFFFFFFF;
        cpu.eip = 0x1000;
        StepResult r;
        m.ctx.start_cycles = 0;
        m.ctx.recheck = 0;
        cpu.Run(r, 1000000, &m.ctx, false);
        instructions += uint64_t(code.per_pass) * (0xFFFFFFFFull - cpu.regs[code.counter]);
    }
    state.counters["guest_ips"] = benchmark::Counter(double(instructions), benchmark::Counter::kIsRate);
    state.counters["guest_instructions"] = double(instructions);
    if (compiled && instructions)
        state.counters["pass_memos_per_instr"] = double(cpu.dynarec->timed_pass_memos) / double(instructions);
    if (compiled && cpu.dynarec->translated_instructions)
        state.counters["host_bytes_per_instr"] =
            double(cpu.dynarec->translated_bytes) / double(cpu.dynarec->translated_instructions);
}

void BM_UntimedLoopInterpreted(benchmark::State& state) { RunLoop(state, false); }
BENCHMARK(BM_UntimedLoopInterpreted)->Unit(benchmark::kMillisecond);

void BM_UntimedLoopCompiled(benchmark::State& state) { RunLoop(state, true); }
BENCHMARK(BM_UntimedLoopCompiled)->Unit(benchmark::kMillisecond);

// Each timed set-up interpreted and compiled, side by side.
void TimedLoop(benchmark::State& state, LoopTiming how, bool compiled) { RunLoop(state, compiled, how); }
BENCHMARK_CAPTURE(TimedLoop, PentiumInterpreted, LoopTiming::kPentium, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TimedLoop, PentiumCompiled, LoopTiming::kPentium, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TimedLoop, Full486Interpreted, LoopTiming::kFull486, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TimedLoop, Full486Compiled, LoopTiming::kFull486, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TimedLoop, Full486CachedInterpreted, LoopTiming::kFull486Cached, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TimedLoop, Full486CachedCompiled, LoopTiming::kFull486Cached, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TimedLoop, Bus386Interpreted, LoopTiming::kBus386, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TimedLoop, Bus386Compiled, LoopTiming::kBus386, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TimedLoop, Bus386SxInterpreted, LoopTiming::kBus386Sx, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TimedLoop, Bus386SxCompiled, LoopTiming::kBus386Sx, true)->Unit(benchmark::kMillisecond);

// The loop closed by LOOP, interpreted and compiled.
void LoopInstruction(benchmark::State& state, LoopTiming how, bool compiled) {
    RunLoop(state, compiled, how, kClosedByLoop);
}
BENCHMARK_CAPTURE(LoopInstruction, UntimedInterpreted, LoopTiming::kUntimed, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoopInstruction, UntimedCompiled, LoopTiming::kUntimed, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoopInstruction, PentiumInterpreted, LoopTiming::kPentium, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoopInstruction, PentiumCompiled, LoopTiming::kPentium, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoopInstruction, Full486Interpreted, LoopTiming::kFull486, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(LoopInstruction, Full486Compiled, LoopTiming::kFull486, true)->Unit(benchmark::kMillisecond);

// Code that writes its own page on the Pentium's timed loop, interpreted
// and compiled:
//   loop: add eax,imm32 / mov [target],ecx / dec ecx / jnz loop
// with the store landing on the ADD's immediate (the loop rewrites itself on
// every pass, and its page backs off from compiled code), or on a word of
// data in the same page past the loop's bytes. Run in frames of a million
// cycles, each starting a new frame of the recompiler as the machine does.
void SelfWritingLoop(benchmark::State& state, uint32_t target, bool compiled) {
    const uint8_t code[] = {0x05, 0x00, 0x00, 0x00, 0x00, 0x89, 0x0D, uint8_t(target), uint8_t(target >> 8),
                            0x00, 0x00, 0x49, 0x75, 0xF2, 0xEB, 0xFE};
    RunLoop(state, compiled, LoopTiming::kPentium, LoopCode{code, sizeof(code), 4}, true);
}
BENCHMARK_CAPTURE(SelfWritingLoop, OwnImmediateInterpreted, 0x1001, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SelfWritingLoop, OwnImmediateCompiled, 0x1001, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SelfWritingLoop, DataInCodePageInterpreted, 0x1800, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SelfWritingLoop, DataInCodePageCompiled, 0x1800, true)->Unit(benchmark::kMillisecond);

// The shift and multiply loop, interpreted and compiled, untimed and on the timed set-ups.
void ShiftLoop(benchmark::State& state, LoopTiming how, bool compiled) { RunLoop(state, compiled, how, kShiftLoop); }
BENCHMARK_CAPTURE(ShiftLoop, UntimedInterpreted, LoopTiming::kUntimed, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ShiftLoop, UntimedCompiled, LoopTiming::kUntimed, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ShiftLoop, PentiumInterpreted, LoopTiming::kPentium, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ShiftLoop, PentiumCompiled, LoopTiming::kPentium, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ShiftLoop, Full486Interpreted, LoopTiming::kFull486, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ShiftLoop, Full486Compiled, LoopTiming::kFull486, true)->Unit(benchmark::kMillisecond);

// The REP MOVSD / REP STOSD loop, interpreted and compiled, untimed and on the timed set-ups.
void CopyLoop(benchmark::State& state, LoopTiming how, bool compiled) { RunLoop(state, compiled, how, kCopyLoop); }
BENCHMARK_CAPTURE(CopyLoop, UntimedInterpreted, LoopTiming::kUntimed, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CopyLoop, UntimedCompiled, LoopTiming::kUntimed, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CopyLoop, PentiumInterpreted, LoopTiming::kPentium, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CopyLoop, PentiumCompiled, LoopTiming::kPentium, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CopyLoop, Full486Interpreted, LoopTiming::kFull486, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CopyLoop, Full486Compiled, LoopTiming::kFull486, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CopyLoop, Bus386Interpreted, LoopTiming::kBus386, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(CopyLoop, Bus386Compiled, LoopTiming::kBus386, true)->Unit(benchmark::kMillisecond);

// The x87 loop and the single string loop, interpreted and compiled.
void X87Loop(benchmark::State& state, LoopTiming how, bool compiled) { RunLoop(state, compiled, how, kX87Loop); }
BENCHMARK_CAPTURE(X87Loop, UntimedInterpreted, LoopTiming::kUntimed, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(X87Loop, UntimedCompiled, LoopTiming::kUntimed, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(X87Loop, PentiumInterpreted, LoopTiming::kPentium, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(X87Loop, PentiumCompiled, LoopTiming::kPentium, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(X87Loop, Full486Interpreted, LoopTiming::kFull486, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(X87Loop, Full486Compiled, LoopTiming::kFull486, true)->Unit(benchmark::kMillisecond);
void StringStepLoop(benchmark::State& state, LoopTiming how, bool compiled) {
    RunLoop(state, compiled, how, kStringStepLoop);
}
BENCHMARK_CAPTURE(StringStepLoop, UntimedInterpreted, LoopTiming::kUntimed, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StringStepLoop, UntimedCompiled, LoopTiming::kUntimed, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StringStepLoop, PentiumInterpreted, LoopTiming::kPentium, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StringStepLoop, PentiumCompiled, LoopTiming::kPentium, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StringStepLoop, Full486Interpreted, LoopTiming::kFull486, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(StringStepLoop, Full486Compiled, LoopTiming::kFull486, true)->Unit(benchmark::kMillisecond);

void ShortRepeatLoop(benchmark::State& state, LoopTiming how, bool compiled) {
    RunLoop(state, compiled, how, kShortStringLoop);
}
BENCHMARK_CAPTURE(ShortRepeatLoop, PentiumCompiled, LoopTiming::kPentium, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ShortRepeatLoop, Full486Compiled, LoopTiming::kFull486, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ShortRepeatLoop, Full486CachedCompiled, LoopTiming::kFull486Cached, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(ShortRepeatLoop, Bus386SxCompiled, LoopTiming::kBus386Sx, true)->Unit(benchmark::kMillisecond);

// Translation cost: the tight loop's block compiled again after each flush.
void BM_CompileBlock(benchmark::State& state) {
    LoopMachine m(true);
    Cpu& cpu = *m.cpu;
    if (!cpu.DynarecEnabled()) {
        state.SkipWithError("no executable memory");
        return;
    }
    Dynarec& d = *cpu.dynarec;
    d.compile_threshold = 1;
    // Two passes fill the decoded-instruction cache the blocks are made from.
    StepResult r;
    cpu.regs[1] = 100;
    cpu.eip = 0x1000;
    cpu.Run(r, 100000, &m.ctx, false);
    for (auto _ : state) {
        d.Flush();
        cpu.eip = 0x1000;
        cpu.regs[1] = 2;
        d.NewFrame();
        cpu.Run(r, 30, &m.ctx, false);
    }
    state.counters["blocks"] = double(d.blocks_compiled);
}
BENCHMARK(BM_CompileBlock)->Unit(benchmark::kMicrosecond);

// The 8 MB paged working set (paged_set_machine.h): every pass misses the
// translation cache, interpreted and compiled, untimed on a 486, on the
// Pentium with its pairing timing model, on the 486DX2-66 fully timed
// with its cache on and on the 386DX-33 with its bus timing.
enum class PagedSetup { kBasic, kPentium, kFull486Cached, kBus386 };

void PagedWorkingSet(benchmark::State& state, PagedSetup setup, bool compiled) {
    CpuTiming timing;
    auto m = std::make_unique<PagedSetMachine>(setup == PagedSetup::kPentium, &timing,
                                               setup == PagedSetup::kFull486Cached, setup == PagedSetup::kBus386);
    Cpu& cpu = m->cpu;
    if (compiled) {
        cpu.SetDynarec(true);
        if (!cpu.DynarecEnabled()) {
            state.SkipWithError("no executable memory");
            return;
        }
    }
    uint64_t instructions = 0;
    StepResult result;
    for (auto _ : state) {
        if (compiled) cpu.dynarec->NewFrame();
        m->context.start_cycles = 0;
        m->context.recheck = 0;
        cpu.Run(result, 20000000, &m->context, false);
        instructions += result.instructions;
    }
    state.counters["guest_ips"] = benchmark::Counter(double(instructions), benchmark::Counter::kIsRate);
    state.counters["guest_instr"] = double(instructions);
    if (compiled && instructions)
        state.counters["in_blocks"] = double(cpu.dynarec->block_instructions) / double(instructions);
}
BENCHMARK_CAPTURE(PagedWorkingSet, BasicInterpreted, PagedSetup::kBasic, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PagedWorkingSet, BasicCompiled, PagedSetup::kBasic, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PagedWorkingSet, PentiumInterpreted, PagedSetup::kPentium, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PagedWorkingSet, PentiumCompiled, PagedSetup::kPentium, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PagedWorkingSet, Full486CachedInterpreted, PagedSetup::kFull486Cached, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PagedWorkingSet, Full486CachedCompiled, PagedSetup::kFull486Cached, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PagedWorkingSet, Bus386Interpreted, PagedSetup::kBus386, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PagedWorkingSet, Bus386Compiled, PagedSetup::kBus386, true)->Unit(benchmark::kMillisecond);

// The encoder alone: a mix of the forms compiled blocks are made of (loads
// and stores of the processor's fields off RBX and the run record's off
// RBP, register ALU work, constants into the flags register, compares of
// memory, LEA, MOVZX, jumps to a target bound later), 32 instructions a
// round, encoded into one buffer again and again.
void BM_EncodeMix(benchmark::State& state) {
    std::vector<uint8_t> code(1 << 16);
    auto g = std::make_unique<HostEncoder>(code.size(), code.data());
    int64_t encoded = 0;
    for (auto _ : state) {
        g->Restart(code.size(), code.data());
        for (uint32_t round = 0; round < 64; ++round) {
            const uint32_t off = (round * 4) & 0xFF;
            Spot done;
            g->mov(g->eax, g->dword[g->rbx + off]);
            g->mov(g->ecx, g->dword[g->rbx + (off + 0x104)]);
            g->add(g->eax, g->ecx);
            g->mov(g->dword[g->rbx + off], g->eax);
            g->movzx(g->eax, g->byte[g->rbx + (off + 1)]);
            g->movzx(g->ecx, g->word[g->rbx + 0x230]);
            g->or_(g->eax, g->ecx);
            g->mov(g->word[g->rbx + 0x230], g->ax);
            g->and_(g->r13d, ~0x8D5u);
            g->or_(g->r13d, g->eax);
            g->test(g->r13d, 0x40u);
            g->jnz(done, Xbyak::CodeGenerator::T_NEAR);
            g->add(g->r14, 3u);
            g->inc(g->r15d);
            g->add(g->r12d, 2u);
            g->cmp(g->r14, g->qword[g->rbp + 0x18]);
            g->jae(done, Xbyak::CodeGenerator::T_NEAR);
            g->lea(g->rax, g->ptr[g->r14 + 12]);
            g->mov(g->edx, g->eax);
            g->shr(g->edx, 12);
            g->mov(g->rcx, g->qword[g->rbx + 0x1F8]);
            g->cmp(g->dword[g->rcx + 0x40], 0u);
            g->jne(done, Xbyak::CodeGenerator::T_NEAR);
            g->mov(g->ecx, 0x1234u);
            g->sub(g->eax, g->ecx);
            g->xor_(g->edx, g->edx);
            g->cmp(g->al, g->byte[g->rbx + 0x3C]);
            g->mov(g->dword[g->rbp + 0x20], 7u);
            g->test(g->eax, g->eax);
            g->mov(g->dword[g->rbx + 0x20], g->r12d);
            g->L(done);
            g->jmp(done);
            g->mov(g->eax, 1u);
            encoded += 32;
        }
        benchmark::DoNotOptimize(code.data());
    }
    state.counters["instructions"] = benchmark::Counter(double(encoded), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeMix)->Unit(benchmark::kMicrosecond);

}  // namespace
