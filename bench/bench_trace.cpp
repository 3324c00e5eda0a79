// Trace text: device and port lines and instruction lines formatted per
// second (items = lines), pushing instruction-sized records into the ring, a
// real-mode loop run with every instruction recorded to memory (guest
// instructions per second), and a FreeDOS boot with the device and port
// streams recorded.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/boot_machine.h"
#include "cpu/cpu.h"
#include "cpu/disassembler.h"
#include "cpu/trace_format_instruction.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"
#include "trace/trace_format.h"
#include "trace/trace_logger.h"
#include "video/video_card.h"
#include "machine/korvane_core_access.h"

namespace {

// A mix of the busiest device categories: ports, interrupt controller,
// timer, DMA and system board, with a few parallel-port records and marks.
std::vector<TraceRecord> PortRecords(size_t count) {
    static const TraceCategory kMix[] = {TraceCategory::Io, TraceCategory::Pic,      TraceCategory::Timer,
                                         TraceCategory::Io, TraceCategory::Dma,      TraceCategory::System,
                                         TraceCategory::Io, TraceCategory::Parallel, TraceCategory::Mark};
    std::vector<TraceRecord> records(count);
    for (size_t i = 0; i < count; ++i) {
        TraceRecord& r = records[i];
        r = TraceRecord{};
        r.time = 1000 + i * 37;
        r.category = uint8_t(kMix[i % (sizeof(kMix) / sizeof(kMix[0]))]);
        r.kind = uint8_t(i % 3);
        const uint16_t port = uint16_t(0x60 + (i & 0x3FF));
        r.payload[0] = uint8_t(i);
        std::memcpy(r.payload + 12, &port, 2);
        std::memcpy(r.payload, &port, 2);
        r.payload[14] = 1;
    }
    return records;
}

void BM_FormatDeviceLines(benchmark::State& state) {
    const std::vector<TraceRecord> records = PortRecords(4096);
    TraceLineOptions options;
    options.machine_clocks = true;
    char line[kTraceLineSize];
    size_t n = 0;
    for (auto _ : state) {
        const TraceRecord& r = records[n++ & 4095];
        options.has_previous = true;
        options.previous_time = r.time - 37;
        gui_debug_trace_logger_format_record(r, options, line);
        benchmark::DoNotOptimize(line);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_FormatDeviceLines);

// Instruction lines as get_trace_log and the recording file write them, for
// the traced loop's five instructions: 0 decoded from the records' bytes, 1
// from the disassembler's cached records of the code that ran.
Cpu* g_format_cpu = nullptr;

bool FormatWithBenchProcessor(const TraceRecord& record, char* out) {
    TraceInstructionText(*g_format_cpu, record, out);
    return true;
}

void BM_FormatInstructionLines(benchmark::State& state) {
    static const uint8_t kCode[] = {0x01, 0x07, 0x31, 0x57, 0x02, 0x49, 0x75, 0xF8, 0xEB, 0xF6};
    static const uint8_t kStarts[] = {0, 2, 5, 6, 8};
    auto ram = std::make_unique<uint8_t[]>(0x20000);
    std::memcpy(&ram[0x10000], kCode, sizeof(kCode));
    MemoryBus bus;
    bus.AddRegion(kRegionMainRam, "RAM", ram.get(), ram.get(), 0x20000, 0,
                  MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped);
    auto cpu = std::make_unique<Cpu>();
    cpu->ConfigureModel(4, 0x480, 0x10, false);
    cpu->Reset();
    cpu->memory_bus = &bus;
    cpu->LoadRealModeSegment(SEG_CS, 0x1000);
    std::vector<TraceRecord> records(sizeof(kStarts));
    for (size_t i = 0; i < records.size(); ++i) {
        TraceRecord& r = records[i];
        r = TraceRecord{};
        r.category = uint8_t(TraceCategory::Cpu);
        const uint32_t eip = kStarts[i], linear = 0x10000 + eip;
        const uint16_t cs = 0x1000;
        std::memcpy(r.payload, &linear, 4);
        std::memcpy(r.payload + 4, &eip, 4);
        std::memcpy(r.payload + 44, &cs, 2);
        std::memcpy(r.payload + 60, &ram[linear], 15);
        r.payload[59] = 15;
        if (state.range(0) == 1 && !Disassembler::DecodeCached(*cpu, cpu->seg[SEG_CS], eip)) {
            state.SkipWithError("the loop did not decode");
            return;
        }
    }
    g_format_cpu = cpu.get();
    gui_debug_trace_logger_set_instruction_texter(FormatWithBenchProcessor);
    TraceLineOptions options;
    options.machine_clocks = true;
    options.has_previous = true;
    char line[kTraceLineSize];
    size_t n = 0;
    for (auto _ : state) {
        gui_debug_trace_logger_format_record(records[n++ % records.size()], options, line);
        benchmark::DoNotOptimize(line);
    }
    gui_debug_trace_logger_set_instruction_texter(nullptr);
    g_format_cpu = nullptr;
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_FormatInstructionLines)->Arg(0)->Arg(1);

void BM_PushInstructionRecords(benchmark::State& state) {
    TraceLogger logger;
    std::unique_ptr<TraceRecord[]> ring(new TraceRecord[500000]);
    logger.ring = ring.get();
    logger.capacity = 500000;
    logger.requested_categories = 1;
    logger.SetCapture(true);
    for (auto _ : state) {
        TraceRecord* r = logger.NewRecord(TraceCategory::Cpu, 0);
        r->payload[59] = 3;
        benchmark::DoNotOptimize(r);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_PushInstructionRecords);

constexpr uint32_t kRamSize = 0x200000;

// The interpreter's real-mode loop (add [bx],ax; xor [bx+2],dx; dec cx; jnz;
// jmp) with the instruction stream of the trace logger on.
void BM_TraceInstructionsToMemory(benchmark::State& state) {
    struct Machine {
        MemoryBus bus;
        BusAccessContext context;
        Cpu cpu;
        std::unique_ptr<uint8_t[]> ram{new uint8_t[kRamSize]()};
        TraceLogger logger;
        std::unique_ptr<TraceRecord[]> ring{new TraceRecord[500000]};
    };
    auto owned = std::make_unique<Machine>();
    Machine& m = *owned;
    m.bus.AddRegion(kRegionMainRam, "RAM", m.ram.get(), m.ram.get(), kRamSize, 0,
                    MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped);
    m.cpu.ConfigureModel(4, 0x480, 0x10, false);
    m.cpu.Reset();
    m.cpu.memory_bus = &m.bus;
    m.cpu.bus_context = &m.context;
    m.cpu.SyncMemoryMap();
    m.cpu.LoadRealModeSegment(SEG_CS, 0x1000);
    for (int s : {SEG_DS, SEG_ES, SEG_SS, SEG_FS, SEG_GS}) m.cpu.LoadRealModeSegment(s, 0x2000);
    m.cpu.eip = 0;
    m.cpu.regs[3] = 0x100;
    m.cpu.regs[1] = 0xFFFF;
    const uint8_t code[] = {0x01, 0x07, 0x31, 0x57, 0x02, 0x49, 0x75, 0xF8, 0xEB, 0xF6};
    std::memcpy(&m.ram[0x10000], code, sizeof(code));
    m.logger.ring = m.ring.get();
    m.logger.capacity = 500000;
    m.logger.requested_categories = 1;
    m.logger.SetCapture(true);
    m.cpu.debug_state.trace_logger = &m.logger;
    m.cpu.UpdateDebugChecks(true);
    if (!m.cpu.debug_state.trace_instructions) {
        state.SkipWithError("the instruction stream did not turn on");
        return;
    }
    uint64_t instructions = 0;
    StepResult result;
    for (auto _ : state) {
        m.context.start_cycles = 0;
        m.cpu.RunBasic(result, 2000000, &m.context, false);
        instructions += result.instructions;
    }
    state.counters["guest_ips"] = benchmark::Counter(double(instructions), benchmark::Counter::kIsRate);
    state.counters["records"] = double(m.logger.records_total);
    m.cpu.debug_state.trace_logger = nullptr;
}
BENCHMARK(BM_TraceInstructionsToMemory)->Unit(benchmark::kMillisecond);

// Power-on to the FreeDOS "A:\>" prompt on the 486DX2-66 from the shared boot
// floppy, once per iteration: 0 the ordinary frame, 1 the debugger's frame
// with the trace off, 2 the debugger's frame recording every device and port
// stream (not instructions or processor interrupts) into a 500K ring. The
// trace's cost is 2 against 1; the debugger's own is 1 against 0.
void BM_BootFreeDosTraced(benchmark::State& state) {
    const std::vector<uint8_t> floppy = ReadWholeFile(KORVANE_SHARED_DIR "/fixtures/freedos/freedos-boot-1440k.img");
    if (floppy.size() != 1474560u) {
        state.SkipWithError("FreeDOS boot floppy not found");
        return;
    }
    const int how = int(state.range(0));
    constexpr uint32_t kRing = 500000;
    std::unique_ptr<TraceRecord[]> ring(new TraceRecord[kRing]);
    std::vector<uint32_t> frame(size_t(kVideoMaxFrameWidth) * kVideoMaxFrameHeight);
    int frames = 0;
    uint64_t records = 0;
    uint64_t port_records = 0;
    for (auto _ : state) {
        BootMachine m;
        m.fast_drives = true;
        if (!m.Start(2, -1, &floppy)) {
            state.SkipWithError("machine did not start");
            return;
        }
        KorvaneCore& core = m.core();
        TraceLogger& trace = *CoreDevices(core).trace;
        if (how == 2) {
            trace.ring = ring.get();
            trace.capacity = kRing;
            trace.write_index = trace.count = 0;
            trace.records_total = 0;
            for (uint32_t& mask : trace.kind_masks) mask = 0xFFFFFFFFu;
            // Every category from the ports to the network card.
            trace.requested_categories = ((1u << (uint32_t(TraceCategory::Net) + 1)) - 1) & ~3u;
        }
        if (how > 0) core.DebugContinue();
        frames = -1;
        for (int i = 1; i <= 900 && frames < 0; ++i) {
            if (how == 0)
                core.RunFrame(frame.data(), nullptr, nullptr, true);
            else
                core.RunDebuggerFrame(frame.data(), nullptr, nullptr);
            if (Contains(m.Screen(), "A:\\>")) frames = i;
        }
        records = trace.records_total;
        if (how == 2) {
            // What the ring holds at the prompt: the port records among them.
            port_records = 0;
            for (uint32_t i = 0; i < trace.count; ++i)
                if (trace.GetEntry(i).category == uint8_t(TraceCategory::Io)) ++port_records;
        }
        trace.SetCapture(false);
        trace.requested_categories = 0;
        trace.ring = nullptr;
        trace.capacity = 0;
        if (frames < 0) {
            state.SkipWithError("no prompt within 900 frames");
            return;
        }
    }
    state.counters["frames"] = frames;
    state.counters["records"] = double(records);
    std::fprintf(stderr, "boot (%s): %d frames, %llu trace records, %llu port records in the ring\n",
                 how == 0   ? "ordinary frame"
                 : how == 1 ? "debugger frame"
                            : "device and port trace",
                 frames, static_cast<unsigned long long>(records), static_cast<unsigned long long>(port_records));
}
BENCHMARK(BM_BootFreeDosTraced)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
