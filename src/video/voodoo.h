#pragma once
// The 3dfx Voodoo Graphics PCI board: the frame-buffer interface (FBI) with
// 2 MB of frame-buffer memory, one texture unit, the RAMDAC with its clock
// synthesisers, the write FIFO that gives the board its own notion of time,
// and the board's own video signal.
//
// Times are machine ticks (28,636,360 Hz). Board time is kept in 32.32 fixed
// point (`busy_until` plus `busy_fraction`) so that fractions of a tick per
// graphics-clock cycle add up without drift.

#include <cstdint>
#include <memory>

#include "video/voodoo_renderer.h"

class VideoCard;
class MemoryBus;
class TraceLogger;
struct MachineScheduler;

// One FIFO slot: the window offset (bits 0-23) with the lane bits 24 (low
// half valid) and 25 (high half valid) of linear-frame-buffer writes, and the
// data written.
struct VoodooFifoEntry {
    uint32_t address = 0;
    uint32_t data = 0;
};

// The five pixel counters of a renderer.
struct VoodooStats {
    uint32_t pixels_in = 0;
    uint32_t chroma_fail = 0;
    uint32_t zfunc_fail = 0;
    uint32_t afunc_fail = 0;
    uint32_t pixels_out = 0;
};

// The RAMDAC: clock synthesiser pairs, the PLL and palette access state and
// a 256-entry colour table that the guest can write and read back (the
// board's picture goes through the gamma table `clut`, not through it).
struct StateStream;

struct VoodooDac {
    static constexpr uint32_t kReferenceHz = 14318180;
    uint8_t clocks[32] = {};  // pairs 0-15 of (M, N); byte 28 is the clock control register
    uint8_t pll_index = 0;
    uint8_t pll_half = 0;
    uint8_t command = 0;
    uint8_t pixel_mask = 0;
    uint8_t palette_index = 0;
    uint8_t palette_component = 0;
    uint8_t staging[3] = {};
    uint8_t colours[256][3] = {};

    void Clear();
    // Cleared, pixel mask 0xFF and the default clock table.
    void Reset();
    static uint32_t PairHz(uint8_t m, uint8_t n);
    uint32_t PixelClockHz() const;
    // The graphics clock (pair 10, or pair 11 when control bit 4 is set),
    // never below 1 MHz.
    uint32_t GraphicsHz() const;
    // One dacData access; a read's result is returned (writes return 0).
    uint8_t Access(uint32_t value, bool* was_read);
    // Clock table, PLL and palette access state, colour table; loading
    // repairs the two access counters.
    void SerializeState(StateStream& s);

private:
    uint8_t StepPll(bool write, uint8_t data);
};

// The texture mapping unit: its registers, its copies of S, T and W, 2 MB of
// texture memory, the decode tables of every texel format and the derived
// sampling state.
struct VoodooTmu {
    static constexpr uint32_t kMemoryBytes = 2u * 1024 * 1024;
    uint32_t regs[256] = {};  // 192-224 are the unit's registers
    int64_t s[3] = {};        // start, dX, dY with 32 fraction bits
    int64_t t[3] = {};
    int64_t w[3] = {};
    uint32_t palette[256] = {};
    std::unique_ptr<uint8_t[]> memory = std::unique_ptr<uint8_t[]>(new uint8_t[kMemoryBytes]());
    VoodooTmuState state;
    bool stale = true;
    bool dirty_tracking = false;
    uint8_t page_dirty[512] = {};
    uint32_t palette_table[256] = {};
    uint32_t ncc[2][256] = {};

    void Reset();
    void WriteRegister(int r, uint32_t value);
    void UpdateNccTable(int n);
    void UpdateDerivedState();
    // A texture-space FIFO write (offset within the window); with render
    // workers running it travels to them as a command.
    void Download(uint32_t offset, uint32_t data, VoodooRenderer* renderer = nullptr);
    void SerializeState(StateStream& st);
    // Masks loaded registers and palette entries to their stored widths and
    // rebuilds the tables.
    void ClampLoadedState();

    // Decode tables shared by every unit.
    static const uint32_t* StaticTable(uint32_t format);
};

class Voodoo {
public:
    static constexpr uint32_t kWindowBytes = 0x1000000;
    static constexpr uint32_t kFrameBufferWords = 1048576;
    static constexpr uint32_t kFifoSlots = 65600;
    static constexpr int32_t kRegionId = 17;
    static constexpr int kPciDevice = 9;

    // Register numbers the board acts on.
    enum Register : int {
        kStatus = 0,
        kTriangleCmd = 32,
        kFtriangleCmd = 64,
        kFbzColorPath = 65,
        kFogMode = 66,
        kAlphaMode = 67,
        kFbzMode = 68,
        kLfbMode = 69,
        kClipLeftRight = 70,
        kClipLowYHighY = 71,
        kNopCmd = 72,
        kFastfillCmd = 73,
        kSwapbufferCmd = 74,
        kFogColor = 75,
        kZaColor = 76,
        kChromaKey = 77,
        kStipple = 80,
        kColor0 = 81,
        kColor1 = 82,
        kFbiPixelsIn = 83,
        kFbiPixelsOut = 87,
        kFogTable = 88,
        kFbiInit4 = 128,
        kVRetrace = 129,
        kBackPorch = 130,
        kVideoDimensions = 131,
        kFbiInit0 = 132,
        kFbiInit1 = 133,
        kFbiInit2 = 134,
        kFbiInit3 = 135,
        kHSync = 136,
        kVSync = 137,
        kClutData = 138,
        kDacData = 139,
    };

    // Trace kinds (category Voodoo).
    enum TraceKind : uint8_t { kTraceCommands = 0, kTraceCulled = 1, kTraceOverflows = 2, kTraceLfbReads = 3 };

    Voodoo();
    ~Voodoo();
    Voodoo(const Voodoo&) = delete;
    Voodoo& operator=(const Voodoo&) = delete;

    // --- saved fields, in their save order ---
    uint32_t regs[256] = {};
    int32_t vertex[6] = {};     // Ax, Ay, Bx, By, Cx, Cy in 12.4
    int32_t params[3][5] = {};  // start, dX, dY of R, G, B, A (12.12) and Z (20.12)
    int64_t w_params[3] = {};   // start, dX, dY of W, 32 fraction bits
    uint32_t init_enable = 0;
    uint32_t pci_base = 0;
    uint8_t pci_command = 0;
    uint8_t interrupt_line = 0;
    uint8_t dac_read = 0;
    uint8_t swaps_pending = 0;
    uint8_t swap_waiting = 0;
    uint8_t front_buffer = 0;
    uint8_t back_buffer = 1;
    uint8_t retraces_since_swap = 0;
    uint32_t swap_command = 0;
    uint32_t fifo_read = 0;
    uint32_t fifo_count = 0;
    uint64_t busy_until = 0;
    uint32_t busy_fraction = 0;
    uint64_t last_retrace = 0;
    uint32_t frame_phase = 0;
    uint32_t retraces = 0;
    // The first render worker counts into `stats` and marks `fb_page_dirty`
    // while the emulation thread writes registers and the time model: each
    // has cache lines of its own.
    alignas(64) VoodooStats stats;
    alignas(64) uint32_t clut[33] = {};
    std::unique_ptr<uint16_t[]> frame_buffer;

    // --- video timing ---
    bool video_on = false;
    uint32_t pixel_clock_hz = 0;
    uint32_t h_total = 0;
    uint32_t v_total = 0;
    uint32_t retrace_line = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    uint64_t line_period = 0;   // 32.32 machine ticks
    uint64_t frame_period = 0;  // 32.32 machine ticks

    // --- linked and derived ---
    VideoCard* video = nullptr;
    MachineScheduler* scheduler = nullptr;
    MemoryBus* bus = nullptr;
    TraceLogger* trace = nullptr;
    VoodooDac dac;
    VoodooTmu tmu;
    bool enabled = false;
    bool render_thread = false;
    bool state_dirty = true;
    uint64_t next_retrace = ~0ull;
    uint64_t clock_ticks = 0;  // machine ticks per graphics-clock cycle, 32.32
    uint32_t graphics_hz = 0;
    uint8_t register_flags[256] = {};
    uint8_t register_remap[256] = {};
    // For each parameter register (vertex, colour, Z, W, S, T; fixed and
    // float forms): its kind in the high nibble, its slot in the low nibble,
    // 0 for every other register. Drives the write path's direct branch.
    uint8_t parameter_route[256] = {};
    std::unique_ptr<uint32_t[]> output_table;
    bool dirty_tracking = false;
    alignas(64) uint8_t fb_page_dirty[512] = {};
    std::unique_ptr<VoodooFifoEntry[]> fifo;
    VoodooRenderState render_state;
    std::unique_ptr<VoodooRenderer> renderer;
    std::unique_ptr<VoodooSpan[]> spans;

    void Attach(VideoCard* card, MachineScheduler* machine_scheduler, MemoryBus* memory_bus);
    void Reset();
    // Starts the render workers when the board is fitted and `render_thread`
    // asks for them, stops them otherwise.
    void UpdateRenderThread();
    // Waits for the render workers before the frame buffer, texture memory,
    // counters or dirty pages are read. Const so that views can call it: it
    // changes nothing a view sees except by finishing queued drawing.
    void SyncRenderer() const;

    // Brings the board up to machine time `t`: retraces due on the way, then
    // the FIFO.
    void RunUntil(uint64_t t);
    void DrainFifo(uint64_t t);
    void VerticalRetrace(uint64_t t);
    void FlushFifo();

    // Window accesses (offsets within the 16 MB window).
    uint8_t ReadByte(uint32_t offset);
    uint16_t ReadWord(uint32_t offset);
    uint32_t ReadDword(uint32_t offset);
    void WriteWord(uint32_t offset, uint16_t value);
    void WriteDword(uint32_t offset, uint32_t value);
    // Side-effect-free read for the debugger.
    uint32_t Peek(uint32_t offset) const;

    // Memory-bus and PCI callbacks (context: the board).
    static uint8_t BusRead8(void* context, uint32_t offset);
    static uint16_t BusRead16(void* context, uint32_t offset);
    static uint32_t BusRead32(void* context, uint32_t offset);
    static uint8_t BusPeek8(void* context, uint32_t offset);
    static void BusWrite8(void* context, uint32_t offset, uint8_t value);
    static void BusWrite16(void* context, uint32_t offset, uint16_t value);
    static void BusWrite32(void* context, uint32_t offset, uint32_t value);
    static uint8_t PciConfigRead(void* context, int function, int reg);
    static void PciConfigWrite(void* context, int function, int reg, uint8_t value);

    uint8_t ReadPciConfig(int function, int reg);
    void WritePciConfig(int function, int reg, uint8_t value);
    void RemapWindow();

    uint32_t ReadStatus(uint64_t t) const;
    uint32_t ReadRegister(int r) const;
    // FIFO capacity under the current fbiInit0/fbiInit4.
    uint32_t FifoCapacity() const;

    void QueueWrite(uint32_t address, uint32_t data, uint64_t t);
    void ExecuteWrite(uint32_t address, uint32_t data);
    void WriteFbiRegister(int r, uint32_t value);
    void SwapBuffers();
    // Packs the mode registers into `render_state` for the renderer.
    void UpdateRenderState();
    // A triangle command; `sign` is bit 31 of the value written.
    void SetupTriangle(uint32_t sign);
    // One linear-frame-buffer write leaving the FIFO (lanes: bit 0 low half
    // valid, bit 1 high half valid).
    void WriteLfb(uint32_t offset, uint32_t data, uint32_t lanes);
    void AddCycles(uint64_t cycles);

    void UpdateVideoTiming(uint64_t t);
    void UpdateClocks();
    void UpdateOutputTable();
    // Scan line at time `t`, all ones while video is off.
    uint32_t CurrentLine(uint64_t t) const;
    float FramePeriodMs() const;
    uint32_t BufferRows() const;
    // Converts buffer 0-2 (2 is the aux buffer, shown grey) to 0xFFRRGGBB.
    void CopyBufferRgba(int buffer, uint32_t* dest, uint32_t w, uint32_t h) const;

    // The board's fields in save order, then the queued FIFO entries.
    void SerializeState(StateStream& s);
    // Repairs a loaded state so that it cannot address outside the board's
    // memories, and rebuilds what is derived from it.
    void ClampLoadedState();
    void SetDirtyTracking(bool on);

    void PushTrace(uint8_t kind, uint8_t sub_kind, uint32_t value, uint32_t second, uint32_t third, uint8_t extra);

    // Parameter conversions of the FBI's registers (exposed for checks).
    static int32_t FloatToVertex(uint32_t v);
    static int32_t FloatToColour(uint32_t v);
    static int64_t FloatToW(uint32_t v);
    // The triangle's level-of-detail base in 1/256 units from the texture
    // unit's S and T gradients (32 fraction bits).
    static int32_t TriangleLod(int64_t dsdx, int64_t dtdx, int64_t dsdy, int64_t dtdy);

private:
    uint64_t Now() const;
    inline void BeginAccess(uint64_t* t);
    uint32_t Read(uint32_t offset);
    uint32_t ReadLfb(uint32_t lfb);
    void WriteImmediate(int r, uint32_t value, uint64_t t);
    // Inlined into the write path (defined in voodoo.cpp only).
    inline void WriteParameter(int r, uint32_t value);
    inline void WriteRoutedParameter(uint8_t route, uint32_t value);
    inline void ExecuteWriteNow(uint32_t address, uint32_t data);
    void ScheduleVideoCard();
};
