// The Voodoo board: PCI configuration, the decoding of its 16 MB window, the
// write FIFO with the board's time model, and the FBI register file.

#include "video/voodoo.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"
#include "trace/trace_logger.h"
#include "video/video_card.h"

namespace {

// A register can belong to both chips, so these are bits to combine rather than alternatives.
constexpr uint8_t kFlagFbi = 1;
constexpr uint8_t kFlagTmu = 2;
constexpr uint8_t kFlagWritable = 8;

constexpr uint32_t kInitEnableRegisters = 1;  // initEnable bit 0: fbiInit writes allowed
constexpr uint32_t kInitEnableFifo = 2;       // bit 1: FIFO writes allowed
constexpr uint32_t kInitEnableDacRead = 4;    // bit 2: fbiInit2/3 read as DAC data and 0

// Is register r one of the parameter registers (fixed 8-31 or float 40-63)?
bool IsParameterRegister(int r) { return (r >= 8 && r <= 31) || (r >= 40 && r <= 63); }

// Kinds of `Voodoo::parameter_route` (high nibble; the low nibble is the slot).
enum ParameterRoute : uint8_t {
    kRouteNone = 0,
    kRouteVertexFixed,  // vertex[slot]
    kRouteVertexFloat,
    kRouteColourFixed,  // params[slot / 5][slot % 5]: R, G, B, A and Z
    kRouteColourFloat,
    kRouteDepthFixed,
    kRouteWFixed,  // w_params[slot] and the texture unit's w[slot]
    kRouteWFloat,
    kRouteSFixed,  // the texture unit's s[slot]
    kRouteSFloat,
    kRouteTFixed,  // the texture unit's t[slot]
    kRouteTFloat,
};

// The slot must fit in four bits; the largest in use is 2 * 5 + 4 = 14. Since real kinds start at
// 1, a route byte of 0 means the register has no route.
constexpr uint8_t Route(ParameterRoute kind, int slot) { return static_cast<uint8_t>(kind << 4 | slot); }

}  // namespace

Voodoo::Voodoo()
    : frame_buffer(new uint16_t[kFrameBufferWords]()),
      output_table(new uint32_t[65536]()),
      fifo(new VoodooFifoEntry[kFifoSlots]()),
      renderer(new VoodooRenderer()),
      spans(new VoodooSpan[VoodooRenderer::kMaxSpans]()) {
    // The renderer gets plain pointers into memory that the board owns, so these buffers must stay
    // in place for as long as it can draw.
    renderer->fb = frame_buffer.get();
    renderer->fb_words = kFrameBufferWords;
    renderer->stats = &stats;
    renderer->fb_dirty_pages = fb_page_dirty;
    renderer->texture_memory = tmu.memory.get();
    renderer->texture_store = tmu.memory.get();
    renderer->texture_pages = tmu.page_dirty;
    dac.Clear();
    tmu.Reset();
    // Among the parameter registers, S and T (low bits 5 and 6) go to the texture unit alone,
    // while W (7) goes to both chips: register 13 is texture only, register 15 is shared. The
    // pixel counters 83 to 87 get no flag, so writes to them are ignored.
    for (int r = 0; r < 256; ++r) {
        uint8_t f = 0;
        if (r <= 82 || (r >= 88 && r <= 119)) f = kFlagFbi | kFlagWritable;
        if (r >= 192 && r <= 224) f = kFlagTmu | kFlagWritable;
        if (IsParameterRegister(r)) {
            if ((r & 7) == 5 || (r & 7) == 6) f = kFlagTmu | kFlagWritable;
            if ((r & 7) == 7) f = kFlagFbi | kFlagTmu | kFlagWritable;
        }
        register_flags[r] = f;
        register_remap[r] = static_cast<uint8_t>(r);
    }
    for (int r = 2; r <= 7; ++r) {
        parameter_route[r] = Route(kRouteVertexFixed, r - 2);
        parameter_route[r + 32] = Route(kRouteVertexFloat, r - 2);
    }
    // Registers 8 to 31 are three groups of eight: start, dX and dY. Register 18 is in group 1
    // with low bits 2, so its slot is 1 * 5 + 2 = 7, which is params[1][2], the blue dX. The float
    // form of each is 32 registers higher.
    for (int base = 8; base <= 31; ++base) {
        const int which = (base - 8) / 8;  // start, dX, dY
        for (const bool is_float : {false, true}) {
            uint8_t route = 0;
            switch (base & 7) {
                case 0:
                case 1:
                case 2: route = Route(is_float ? kRouteColourFloat : kRouteColourFixed, which * 5 + (base & 7)); break;
                // The registers run R, G, B, Z, A but params holds R, G, B, A, Z, so these two
                // swap places.
                case 4: route = Route(is_float ? kRouteColourFloat : kRouteColourFixed, which * 5 + 3); break;
                // Z: the float form converts like a colour, the fixed form keeps all 32 bits.
                case 3: route = Route(is_float ? kRouteColourFloat : kRouteDepthFixed, which * 5 + 4); break;
                case 5: route = Route(is_float ? kRouteSFloat : kRouteSFixed, which); break;
                case 6: route = Route(is_float ? kRouteTFloat : kRouteTFixed, which); break;
                default: route = Route(is_float ? kRouteWFloat : kRouteWFixed, which); break;
            }
            parameter_route[is_float ? base + 32 : base] = route;
        }
    }
    // The remapped order walks start, dX and dY of one parameter before the
    // next one, so a driver can write a parameter's three values in a row.
    for (int k = 0; k < 24; ++k) {
        // k = 0, 1, 2 map to registers 8, 16 and 24, the red start, dX and dY; k = 3 moves on to
        // register 9.
        register_remap[8 + k] = static_cast<uint8_t>(8 + (k % 3) * 8 + k / 3);
        register_remap[40 + k] = static_cast<uint8_t>(40 + (k % 3) * 8 + k / 3);
    }
}

// The renderer is destroyed first (it is declared after the memories it
// draws into), and its destructor runs every queued command.
Voodoo::~Voodoo() = default;

void Voodoo::SyncRenderer() const { renderer->Sync(); }

void Voodoo::UpdateRenderThread() {
    bool wanted = enabled && render_thread;
    if (renderer->threaded == wanted) return;
    // Gathered pixels must be handed over before the renderer changes between threaded and direct
    // drawing.
    renderer->FlushLfbRun();
    if (wanted)
        renderer->Start();
    else
        renderer->Stop();
    // The two ways of drawing receive their state by different routes, so it has to be sent again
    // after the change.
    state_dirty = true;
}

uint64_t Voodoo::Now() const { return scheduler ? scheduler->now : 0; }

void Voodoo::Attach(VideoCard* card, MachineScheduler* machine_scheduler, MemoryBus* memory_bus) {
    video = card;
    scheduler = machine_scheduler;
    bus = memory_bus;
    // Queued drawing may still use the texture unit's data, so it has to finish before the resets
    // below.
    renderer->Sync();
    dac.Reset();
    tmu.Reset();
    renderer->RefreshWorkerCopies();
}

// Waits for the renderer first, because the frame buffer and registers it works with are about to
// be cleared. The clocks, output table and video timing come last, since they are derived from the
// values set before them.
void Voodoo::Reset() {
    renderer->Sync();
    std::memset(regs, 0, sizeof(regs));
    std::memset(vertex, 0, sizeof(vertex));
    std::memset(params, 0, sizeof(params));
    std::memset(w_params, 0, sizeof(w_params));
    init_enable = 0;
    pci_command = 0;
    dac_read = 0;
    swaps_pending = 0;
    swap_waiting = 0;
    front_buffer = 0;
    back_buffer = 1;
    retraces_since_swap = 0;
    swap_command = 0;
    fifo_read = 0;
    fifo_count = 0;
    busy_fraction = 0;
    frame_phase = 0;
    retraces = 0;
    stats = VoodooStats{};
    std::fill_n(frame_buffer.get(), kFrameBufferWords, uint16_t{0});

    pci_base = 0xFF000000;
    interrupt_line = 5;
    // The board counts as idle from this moment, so no old work delays the first write.
    busy_until = Now();
    last_retrace = busy_until;
    regs[kFbiInit0] = 0x00000410;
    regs[kFbiInit1] = 0x00201102;
    regs[kFbiInit2] = 0x80000040;
    regs[kFbiInit3] = 0x001E4200;
    regs[kFbiInit4] = 0x00000001;
    // Widens five bits to eight by repeating the top bits: 1 gives 0x080808 and 31 gives 0xFFFFFF.
    // Entry 32 is the upper end of the ramp.
    for (uint32_t i = 0; i < 32; ++i) clut[i] = ((i << 3) | (i >> 2)) * 0x010101u;
    clut[32] = 0xFFFFFF;
    dac.Reset();
    tmu.Reset();
    std::fill_n(fb_page_dirty, 512, uint8_t{1});
    renderer->RefreshWorkerCopies();
    state_dirty = true;
    UpdateClocks();
    UpdateOutputTable();
    UpdateVideoTiming(busy_until);
}

// --- catching up ---

void Voodoo::RunUntil(uint64_t t) {
    // Work is done in time order: writes that the board reaches before a retrace run first, then
    // the retrace. The loop ends because each retrace moves next_retrace on.
    while (next_retrace <= t) {
        uint64_t at = next_retrace;
        DrainFifo(at);
        VerticalRetrace(at);
    }
    if (fifo_count) DrainFifo(t);
}

// Inlined into every window access: with no retrace due and the FIFO empty
// there is nothing to catch up.
[[gnu::always_inline]] inline void Voodoo::BeginAccess(uint64_t* t) {
    // The processor may have run ahead of the machine clock inside its current block, so the clock
    // is brought up to date before it is read.
    if (bus && bus->current_access && bus->current_access->sync_to_cpu_time)
        bus->current_access->sync_to_cpu_time(bus->current_access->user, bus->current_access);
    *t = Now();
    if (next_retrace <= *t || fifo_count) RunUntil(*t);
}

// --- window ---

uint32_t Voodoo::Read(uint32_t offset) {
    uint64_t t = 0;
    BeginAccess(&t);
    // Bits 22 and 23 pick the area: 0 is registers, 1 the linear frame buffer, and 2 and 3 texture
    // memory, which reads as all ones.
    uint32_t space = (offset >> 22) & 3;
    if (space >= 2) return 0xFFFFFFFF;
    if (space == 1) {
        uint32_t lfb = offset & 0x3FFFFC;
        uint32_t queued = fifo_count;
        uint32_t value = ReadLfb(lfb);
        if (trace && trace->Wants(TraceCategory::Voodoo, kTraceLfbReads)) {
            uint32_t now_queued = fifo_count;
            fifo_count = queued;  // the record tells how full the FIFO was before the read
            PushTrace(kTraceLfbReads, 0, lfb, value, 0, 0);
            fifo_count = now_queued;
        }
        return value;
    }
    int r = static_cast<int>((offset >> 2) & 0xFF);
    if ((offset & 0x3FC) <= 0x204) {
        if (r == kStatus) return ReadStatus(t);
        // The pixel counters are right only once the queued commands have run and the renderer has
        // finished.
        if (r >= kFbiPixelsIn && r <= kFbiPixelsOut) FlushFifo();
        if (r == kVRetrace) {
            uint32_t line = CurrentLine(t);
            // Counts lines from the start of the retrace and reads 0 while the picture is drawn. A
            // line of ~0 means there is none to report.
            return (line != ~0u && line >= retrace_line) ? ((line - retrace_line) & 0xFFF) : 0;
        }
    }
    return ReadRegister(r);
}

// Narrow reads fetch the whole dword and shift: a byte at offset 6 is the dword at 4 shifted right
// by 16. Any side effect of the full read therefore happens here too.
uint8_t Voodoo::ReadByte(uint32_t offset) { return static_cast<uint8_t>(Read(offset & ~3u) >> (8 * (offset & 3))); }

uint16_t Voodoo::ReadWord(uint32_t offset) { return static_cast<uint16_t>(Read(offset & ~3u) >> (8 * (offset & 2))); }

uint32_t Voodoo::ReadDword(uint32_t offset) { return Read(offset & ~3u); }

// Unlike Read, this neither catches up nor empties the FIFO; it just waits for the renderer, so
// the counters hold still.
uint32_t Voodoo::Peek(uint32_t offset) const {
    SyncRenderer();
    if ((offset >> 22) & 3) return 0xFFFFFFFF >> (8 * (offset & 3));
    return ReadRegister(static_cast<int>((offset >> 2) & 0xFF)) >> (8 * (offset & 3));
}

void Voodoo::WriteDword(uint32_t offset, uint32_t value) {
    uint64_t t = 0;
    BeginAccess(&t);
    offset &= 0xFFFFFF;
    // Most of what a driver writes: a parameter register for every chip,
    // without remapping or byte swap, on a board that keeps up. It executes
    // at once and costs one cycle, as through QueueWrite and ExecuteWrite.
    if (const uint8_t route = parameter_route[(offset >> 2) & 0xFF];
        route && !(offset & 0xF03C00) && (init_enable & kInitEnableFifo) && fifo_count == 0 && !swap_waiting &&
        busy_until <= t) {
        // clock_ticks is a 32.32 fixed-point number of ticks per board cycle. The board was idle,
        // so its busy time starts afresh from t with no fraction carried over.
        busy_fraction = static_cast<uint32_t>(clock_ticks);
        busy_until = t + (clock_ticks >> 32);
        WriteRoutedParameter(route, value);
        return;
    }
    uint32_t space = offset >> 22;
    if (space == 0) {
        int r = static_cast<int>((offset >> 2) & 0xFF);
        uint32_t a = offset & 0x3FC;
        uint32_t chips = (offset >> 10) & 0xF;
        // The initialisation and video registers bypass the FIFO and take effect at once. A chip
        // field that is not zero must include bit 0, the FBI.
        if ((offset & 0x200) && a <= 0x230) {
            if (chips != 0 && !(chips & 1)) return;
            WriteImmediate(r, value, t);
            return;
        }
        if (!(register_flags[r] & kFlagWritable) || !(init_enable & kInitEnableFifo)) return;
        // Counted when the write arrives rather than when it runs, so a driver polling the status
        // sees the swap at once. SwapBuffers takes it off again; the limit of 7 matches the
        // three-bit status field.
        if (a == 0x128 && (chips == 0 || (chips & 1)) && swaps_pending < 7) ++swaps_pending;
        // A board that keeps up executes the write at once (QueueWrite's
        // first case, inlined here for the register writes drivers stream).
        if (fifo_count == 0 && !swap_waiting && busy_until <= t) {
            // Moves the board's time up to now, so time spent idle is not used as credit for later
            // commands.
            busy_until = t;
            busy_fraction = 0;
            ExecuteWriteNow(offset & 0xFFFFFC, value);
            return;
        }
        QueueWrite(offset & 0xFFFFFC, value, t);
        return;
    }
    if (!(init_enable & kInitEnableFifo)) return;
    // Bits 24 and 25 of the queued address tell which 16-bit halves are valid, here both. WriteLfb
    // receives them as lanes.
    if (space == 1)
        QueueWrite((offset & 0xFFFFFC) | 0x3000000, value, t);
    else
        QueueWrite(offset & 0xFFFFFC, value, t);
}

void Voodoo::WriteWord(uint32_t offset, uint16_t value) {
    offset &= 0xFFFFFF;
    // Word writes are accepted for the linear frame buffer and ignored for registers and textures.
    if ((offset >> 22) != 1) return;
    uint64_t t = 0;
    BeginAccess(&t);
    if (!(init_enable & kInitEnableFifo)) return;
    // The word is placed in the half it was addressed to, and the lane bits mark the other half as
    // not written.
    if (offset & 2)
        QueueWrite((offset & 0xFFFFFC) | 0x2000000, static_cast<uint32_t>(value) << 16, t);
    else
        QueueWrite((offset & 0xFFFFFC) | 0x1000000, value, t);
}

uint32_t Voodoo::ReadLfb(uint32_t lfb) {
    if (!(regs[kFbiInit1] & (1u << 3))) return 0xFFFFFFFF;
    // Earlier writes must reach the frame buffer first, so a read forces the whole queue to run
    // whatever the board time.
    FlushFifo();
    uint32_t lfb_mode = regs[kLfbMode];
    // The size of one buffer in 16-bit pixels: a field of 150 gives 307200, which is 640 by 480.
    uint64_t s = static_cast<uint64_t>((regs[kFbiInit2] >> 11) & 0x1FF) * 2048;
    uint64_t base;
    switch ((lfb_mode >> 6) & 3) {
        case 0: base = front_buffer * s; break;
        case 1: base = back_buffer * s; break;
        case 2:
            if (regs[kFbiInit2] & (1u << 4)) return 0xFFFFFFFF;  // three colour buffers leave no aux buffer
            base = 2 * s;
            break;
        default: return 0xFFFFFFFF;
    }
    int64_t y = (lfb >> 11) & 0x3FF;
    // With the origin at the bottom, rows count up from there. A row above the buffer becomes
    // negative and reads as 0xFFFF below.
    if (lfb_mode & (1u << 13)) y = static_cast<int64_t>(regs[kFbiInit3] >> 22) - y;
    // A dword holds two 16-bit pixels, and a row takes 2048 bytes of the window, so the column
    // comes from bits 2 to 10 and the row from bit 11 up.
    uint32_t x = 2 * ((lfb >> 2) & 0x1FF);
    uint64_t stride = ((regs[kFbiInit1] >> 4) & 0xF) * 64;
    bool aux = ((lfb_mode >> 6) & 3) == 2;
    uint16_t pixel[2];
    for (uint32_t i = 0; i < 2; ++i) {
        uint64_t index = base + static_cast<uint64_t>(y) * stride + x + i;
        uint16_t p = (y >= 0 && index < kFrameBufferWords) ? frame_buffer[index] : 0xFFFF;
        // Exchanges the outer five-bit fields, red and blue; depth values in the auxiliary buffer
        // are left alone.
        if (!aux && (lfb_mode & (1u << 9))) p = static_cast<uint16_t>((p & 0x07E0) | (p >> 11) | ((p & 0x1F) << 11));
        pixel[i] = p;
    }
    uint32_t result = static_cast<uint32_t>(pixel[1]) << 16 | pixel[0];
    // Halves are swapped before bytes; with both bits set, the bytes end up reversed within each
    // half.
    if (lfb_mode & (1u << 15)) result = (result >> 16) | (result << 16);
    if (lfb_mode & (1u << 16))
        result = (result >> 24) | ((result >> 8) & 0xFF00) | ((result << 8) & 0xFF0000) | (result << 24);
    return result;
}

uint8_t Voodoo::BusRead8(void* c, uint32_t offset) { return static_cast<Voodoo*>(c)->ReadByte(offset); }
uint16_t Voodoo::BusRead16(void* c, uint32_t offset) { return static_cast<Voodoo*>(c)->ReadWord(offset); }
uint32_t Voodoo::BusRead32(void* c, uint32_t offset) { return static_cast<Voodoo*>(c)->ReadDword(offset); }
uint8_t Voodoo::BusPeek8(void* c, uint32_t offset) {
    return static_cast<uint8_t>(static_cast<const Voodoo*>(c)->Peek(offset));
}
void Voodoo::BusWrite8(void*, uint32_t, uint8_t) {}  // the board ignores byte writes
void Voodoo::BusWrite16(void* c, uint32_t offset, uint16_t value) { static_cast<Voodoo*>(c)->WriteWord(offset, value); }
void Voodoo::BusWrite32(void* c, uint32_t offset, uint32_t value) {
    static_cast<Voodoo*>(c)->WriteDword(offset, value);
}
uint8_t Voodoo::PciConfigRead(void* c, int function, int reg) {
    return static_cast<Voodoo*>(c)->ReadPciConfig(function, reg);
}
void Voodoo::PciConfigWrite(void* c, int function, int reg, uint8_t value) {
    static_cast<Voodoo*>(c)->WritePciConfig(function, reg, value);
}

// --- PCI configuration ---

uint8_t Voodoo::ReadPciConfig(int function, int reg) {
    if (function != 0) return 0xFF;
    switch (reg) {
        case 0x00: return 0x1A;  // vendor 0x121A (3dfx Interactive)
        case 0x01: return 0x12;
        case 0x02: return 0x01;  // device 0x0001 (Voodoo Graphics)
        case 0x03: return 0x00;
        case 0x04: return pci_command;
        case 0x08: return 2;  // revision
        case 0x10:
        case 0x11:
        case 0x12:
        case 0x13: return static_cast<uint8_t>(pci_base >> (8 * (reg & 3)));
        case 0x3C: return interrupt_line;
        case 0x3D: return 1;  // interrupt pin A
        case 0x40:
        case 0x41:
        case 0x42:
        case 0x43: return static_cast<uint8_t>(init_enable >> (8 * (reg & 3)));
        case 0x4C:
        case 0x4D:
        case 0x4E:
        case 0x4F: {
            // Configuration reads do not pass through BeginAccess, so the board is brought up to
            // date here before its status is read.
            uint64_t t = Now();
            RunUntil(t);
            return static_cast<uint8_t>(ReadStatus(t) >> (8 * (reg & 3)));
        }
        default: return 0;
    }
}

void Voodoo::WritePciConfig(int function, int reg, uint8_t value) {
    if (function != 0) return;
    switch (reg) {
        case 0x04:
            // Just the memory enable bit is kept, and the window follows it at once.
            pci_command = value & 2;
            RemapWindow();
            break;
        case 0x13:
            // The window is 16 MB, so the top byte alone can be set. Writing all ones to probe the
            // size reads back 0xFF000000.
            pci_base = static_cast<uint32_t>(value) << 24;
            RemapWindow();
            break;
        case 0x3C: interrupt_line = value; break;
        case 0x40:
        case 0x41:
        case 0x42:
        case 0x43: {
            uint32_t shift = 8 * (reg & 3);
            init_enable = (init_enable & ~(0xFFu << shift)) | (static_cast<uint32_t>(value) << shift);
            break;
        }
        default: break;
    }
}

void Voodoo::RemapWindow() {
    if (!enabled || !bus) return;
    // A base of zero is treated as not assigned, so the window stays off even with memory access
    // enabled.
    if ((pci_command & 2) && pci_base != 0) {
        bus->MoveRegion(kRegionId, pci_base, kWindowBytes, nullptr);
        bus->SetRegionEnabled(kRegionId, true);
    } else {
        bus->SetRegionEnabled(kRegionId, false);
    }
}

// --- status and registers ---

uint32_t Voodoo::ReadStatus(uint64_t t) const {
    uint32_t n = fifo_count;
    bool memory_fifo = regs[kFbiInit0] & (1u << 13);
    // Free entries, limited to the six-bit field: an empty FIFO reads 63, ten queued entries 54,
    // and 64 or more 0. With the memory FIFO on, the field stays at 63 and the free space is in
    // bits 12 to 27.
    uint32_t v = memory_fifo ? 0x3F : std::min(63u, 64 - std::min(n, 64u));
    if (CurrentLine(t) >= retrace_line) v |= 1u << 6;
    // The three busy bits are set together. Waiting for a swap counts as busy even when nothing is
    // queued.
    if (n > 0 || swap_waiting || busy_until > t) v |= 7u << 7;
    v |= static_cast<uint32_t>(front_buffer & 3) << 10;
    v |= (memory_fifo ? 0xFFFF - std::min(n, 0xFFFFu) : 0xFFFFu) << 12;
    v |= static_cast<uint32_t>(std::min<uint8_t>(swaps_pending, 7)) << 28;
    return v;
}

uint32_t Voodoo::ReadRegister(int r) const {
    switch (r) {
        case 83: return stats.pixels_in & 0xFFFFFF;
        case 84: return stats.chroma_fail & 0xFFFFFF;
        case 85: return stats.zfunc_fail & 0xFFFFFF;
        case 86: return stats.afunc_fail & 0xFFFFFF;
        case 87: return stats.pixels_out & 0xFFFFFF;
        case kFbiInit2:
            // While DAC reads are enabled, this register returns the last byte read from the DAC
            // in place of its own value.
            if (init_enable & kInitEnableDacRead) return dac_read;
            break;
        case kFbiInit3:
            if (init_enable & kInitEnableDacRead) return 0;
            break;
        default: break;
    }
    return regs[r & 0xFF];
}

// --- FIFO and board time ---

uint32_t Voodoo::FifoCapacity() const {
    // Without the memory FIFO there are 64 entries. Otherwise each page from first to last adds
    // 512: pages 10 to 19 give 5120 + 64 = 5184. A last page before the first adds nothing.
    if (!(regs[kFbiInit0] & (1u << 13))) return 64;
    uint32_t first = (regs[kFbiInit4] >> 8) & 0x3FF;
    uint32_t last = (regs[kFbiInit4] >> 18) & 0x3FF;
    uint32_t m = last >= first ? (last - first + 1) * 512 : 0;
    return std::min(m, 65536u) + 64;
}

void Voodoo::AddCycles(uint64_t cycles) {
    uint64_t s = cycles * clock_ticks + busy_fraction;
    busy_fraction = static_cast<uint32_t>(s);
    busy_until += s >> 32;
}

// Runs the write at once if the board is idle, otherwise appends it to a ring in which fifo_read
// is the oldest entry. Order is kept because nothing may overtake while entries are waiting.
void Voodoo::QueueWrite(uint32_t address, uint32_t data, uint64_t t) {
    if (fifo_count == 0 && !swap_waiting && busy_until <= t) {
        busy_until = t;
        busy_fraction = 0;
        ExecuteWriteNow(address, data);
        return;
    }
    if (fifo_count >= FifoCapacity()) {
        // A full FIFO never refuses a write: the swap it waits for happens now
        // and the oldest entry executes early.
        if (swap_waiting) {
            swap_waiting = 0;
            SwapBuffers();
        }
        if (fifo_count > 0) {
            VoodooFifoEntry e = fifo[fifo_read];
            PushTrace(kTraceOverflows, 0, e.address & 0xFFFFFF, e.data, 0, 0);
            // The entry is taken out before it runs, so the ring is consistent whatever the
            // command does.
            fifo_read = (fifo_read + 1) % kFifoSlots;
            --fifo_count;
            ExecuteWrite(e.address, e.data);
        }
    }
    // The forced entry above may have run a command that filled nothing back
    // in; the ring always has room for one more after it.
    if (fifo_count >= kFifoSlots) return;
    fifo[(fifo_read + fifo_count) % kFifoSlots] = VoodooFifoEntry{address, data};
    ++fifo_count;
}

void Voodoo::DrainFifo(uint64_t t) {
    // Each entry moves busy_until forward, so the loop stops at the first one the board would not
    // have reached by t. A waiting swap holds back everything behind it.
    while (fifo_count > 0 && !swap_waiting && busy_until <= t) {
        VoodooFifoEntry e = fifo[fifo_read];
        fifo_read = (fifo_read + 1) % kFifoSlots;
        --fifo_count;
        ExecuteWrite(e.address, e.data);
    }
}

// Runs everything regardless of board time, for reads that need the final result. A swap command
// in the queue can set swap_waiting again, so that is checked before each entry; the renderer is
// waited for last.
void Voodoo::FlushFifo() {
    for (;;) {
        if (swap_waiting) {
            swap_waiting = 0;
            SwapBuffers();
            continue;
        }
        if (fifo_count == 0) {
            renderer->Sync();
            return;
        }
        VoodooFifoEntry e = fifo[fifo_read];
        fifo_read = (fifo_read + 1) % kFifoSlots;
        --fifo_count;
        ExecuteWrite(e.address, e.data);
    }
}

void Voodoo::ExecuteWrite(uint32_t address, uint32_t data) { ExecuteWriteNow(address, data); }

// Charges one cycle, then applies the remapping, the byte swap and the chip selection that the
// address bits ask for. Commands add their further cost themselves.
[[gnu::always_inline]] inline void Voodoo::ExecuteWriteNow(uint32_t address, uint32_t data) {
    // One cycle: AddCycles (1) without the multiplication.
    const uint64_t sum = clock_ticks + busy_fraction;
    busy_fraction = static_cast<uint32_t>(sum);
    busy_until += sum >> 32;
    uint32_t space = (address >> 22) & 3;
    if (space == 0) {
        int r = static_cast<int>((address >> 2) & 0xFF);
        // Address bit 21 asks for the alternative register order, and fbiInit3 bit 0 must allow
        // it. The byte swap below is guarded in the same way by its own bit in fbiInit0.
        if ((address & (1u << 21)) && (regs[kFbiInit3] & 1)) r = register_remap[r];
        if ((address & (1u << 20)) && (regs[kFbiInit0] & (1u << 3)))
            data = (data >> 24) | ((data >> 8) & 0xFF00) | ((data << 8) & 0xFF0000) | (data << 24);
        uint32_t chips = (address >> 10) & 0xF;
        // An empty chip field addresses all chips.
        if (chips == 0) chips = 0xF;
        const uint8_t flags = register_flags[r];
        if ((flags & kFlagTmu) && (chips & 2)) {
            tmu.WriteRegister(r, data);
            // Registers from 192 up configure texturing, so the render state must be rebuilt. The
            // S, T and W parameters travel with each triangle and do not need that.
            if (r >= 192) state_dirty = true;
        }
        if ((flags & kFlagFbi) && (chips & 1)) {
            // The parameter registers, most of what a driver writes, skip
            // the command and mode decoding.
            if (r >= 2 && r <= 63 && r != kTriangleCmd && r != 33)
                WriteParameter(r, data);
            else
                WriteFbiRegister(r, data);
        }
        return;
    }
    if (space == 1) {
        // Subtracting 0x400000 turns the window address into an offset from the start of the
        // linear frame buffer.
        WriteLfb((address & 0xFFFFFF) - 0x400000, data, (address >> 24) & 3);
        return;
    }
    // Bits 21 and 22 select the texture unit; downloads for any unit but the first are dropped.
    if (!(address & (3u << 21))) tmu.Download(address, data, renderer.get());
}

// --- FBI registers ---

namespace {

// The magnitude of a float register value in fixed point: `base` is the
// biased exponent whose significand shifts by 0, exponents from `saturate`
// on give `max`, and the result truncates toward zero.
[[gnu::always_inline]] inline uint64_t FloatMagnitude(uint32_t v, uint32_t base, uint32_t saturate, uint32_t lowest,
                                                      uint64_t max) {
    // With the vertex base of 146, 1.0 has exponent 127 and becomes 0x800000 >> 19 = 16, one in
    // 12.4. The limits passed in keep the shifted significand within the result's range and the
    // right shift below 64.
    const uint32_t e = (v >> 23) & 0xFF;
    const uint64_t m = (v & 0x7FFFFF) | 0x800000;
    if (e >= saturate) return max;
    if (e >= base) return m << (e - base);
    if (e >= lowest) return m >> (base - e);
    return 0;
}

// The sign is applied after the magnitude is cut off, which is what makes negative values round
// toward zero as well.
[[gnu::always_inline]] inline int64_t Signed(uint32_t v, uint64_t magnitude) {
    const int64_t x = static_cast<int64_t>(magnitude);
    return (v & 0x80000000u) ? -x : x;
}

[[gnu::always_inline]] inline int32_t VertexFromFloat(uint32_t v) {
    // 12.4, keeping only the low 16 bits like the register does.
    const int64_t x = Signed(v, FloatMagnitude(v, 146, 154, 115, 0x7FFFFFFF));
    // Values beyond the range wrap instead of saturating: 2048.0 is 0x8000 in 12.4 and becomes
    // -2048.0.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(x) & 0xFFFF));
}

[[gnu::always_inline]] inline int32_t ColourFromFloat(uint32_t v) {
    // The result has 12 fraction bits: 1.0 becomes 0x800000 >> 11 = 4096.
    return static_cast<int32_t>(Signed(v, FloatMagnitude(v, 138, 146, 107, 0x7FFFFFFF)));
}

[[gnu::always_inline]] inline int64_t WFromFloat(uint32_t v) {
    // The result has 32 fraction bits, the same scale that the fixed-point W, S and T values are
    // brought to.
    return Signed(v, FloatMagnitude(v, 118, 158, 55, 0x7FFFFFFFFFFFFFFFull));
}

}  // namespace

int32_t Voodoo::FloatToVertex(uint32_t v) { return VertexFromFloat(v); }

int32_t Voodoo::FloatToColour(uint32_t v) { return ColourFromFloat(v); }

int64_t Voodoo::FloatToW(uint32_t v) { return WFromFloat(v); }

// The short path for writes to all chips. It must leave the same values behind as WriteParameter
// together with the texture unit's own register write, since either path may be taken for the same
// register.
[[gnu::always_inline]] inline void Voodoo::WriteRoutedParameter(uint8_t route, uint32_t value) {
    const uint32_t slot = route & 15;
    switch (route >> 4) {
        case kRouteVertexFixed: vertex[slot] = static_cast<int16_t>(static_cast<uint16_t>(value)); break;
        case kRouteVertexFloat: vertex[slot] = VertexFromFloat(value); break;
        case kRouteColourFixed:
            // Sign-extends the low 24 bits: 0x00FFF000 becomes -4096, which is -1.0 with 12
            // fraction bits.
            params[slot / 5][slot % 5] = static_cast<int32_t>(static_cast<uint32_t>(value << 8)) >> 8;
            break;
        case kRouteColourFloat: params[slot / 5][slot % 5] = ColourFromFloat(value); break;
        case kRouteDepthFixed: params[slot / 5][slot % 5] = static_cast<int32_t>(value); break;
        // Two more fraction bits bring the 2.30 value to 32, matching the float form. Both chips
        // keep their own W, so both are set.
        case kRouteWFixed: w_params[slot] = tmu.w[slot] = static_cast<int64_t>(static_cast<int32_t>(value)) * 4; break;
        case kRouteWFloat: w_params[slot] = tmu.w[slot] = WFromFloat(value); break;
        // From 18 fraction bits to 32, hence the factor of 2 to the power 14.
        case kRouteSFixed: tmu.s[slot] = static_cast<int64_t>(static_cast<int32_t>(value)) * 16384; break;
        case kRouteSFloat: tmu.s[slot] = WFromFloat(value); break;
        case kRouteTFixed: tmu.t[slot] = static_cast<int64_t>(static_cast<int32_t>(value)) * 16384; break;
        case kRouteTFloat: tmu.t[slot] = WFromFloat(value); break;
        default: break;
    }
}

// Sets the FBI's copy of a parameter. Callers must exclude registers 32 and 33, the triangle
// commands, which lie between the fixed and float ranges.
[[gnu::always_inline]] inline void Voodoo::WriteParameter(int r, uint32_t value) {
    bool is_float = r >= 34;
    int base = is_float ? r - 32 : r;
    if (base >= 2 && base <= 7) {
        vertex[base - 2] = is_float ? FloatToVertex(value) : static_cast<int16_t>(static_cast<uint16_t>(value));
        return;
    }
    int which = (base - 8) / 8;  // 0 start, 1 dX, 2 dY
    int what = base & 7;         // R, G, B, Z, A, S, T, W
    switch (what) {
        case 0:
        case 1:
        case 2:
        case 4: {
            // Alpha is stored in slot 3 and Z in slot 4, the reverse of their register order.
            int slot = what == 4 ? 3 : what;
            params[which][slot] =
                is_float ? FloatToColour(value) : static_cast<int32_t>(static_cast<uint32_t>(value << 8)) >> 8;
            break;
        }
        case 3: params[which][4] = is_float ? FloatToColour(value) : static_cast<int32_t>(value); break;
        case 7:
            w_params[which] = is_float ? FloatToW(value) : static_cast<int64_t>(static_cast<int32_t>(value)) * 4;
            break;
        default: break;  // S and T belong to the texture unit
    }
}

// Commands return from inside the switch, so state_dirty at the end is set just for plain
// registers that can change how pixels are drawn.
void Voodoo::WriteFbiRegister(int r, uint32_t value) {
    if (r == kStatus) return;
    if (r >= 2 && r <= 63 && r != kTriangleCmd && r != 33) {
        WriteParameter(r, value);
        return;
    }
    switch (r) {
        case kTriangleCmd:
        case kFtriangleCmd: SetupTriangle(value & 0x80000000u); return;
        case kFbzColorPath: regs[r] = value & 0x0FFFFFFF; break;
        case kFogMode: regs[r] = value & 0x3F; break;
        case kFbzMode: regs[r] = value & 0x1FFFFF; break;
        case kLfbMode: regs[r] = value & 0x1FFFF; break;
        case kNopCmd:
            PushTrace(kTraceCommands, 3, value, 0, 0, 0);
            if (value & 1) {
                // Workers may still be counting pixels of earlier commands, so the clearing is
                // queued behind them to take effect at its place in the order.
                if (renderer->threaded) {
                    renderer->AllocCommand(kVoodooClearStats, 1);
                    renderer->Publish(1);
                } else {
                    stats = VoodooStats{};
                }
            }
            return;
        case kFastfillCmd: {
            // The fill uses the clip rectangle and buffer base, so pending register changes are
            // applied first.
            if (state_dirty) UpdateRenderState();
            if (renderer->threaded) {
                renderer->AllocCommand(kVoodooFastfill, 1);
                renderer->Publish(1);
            } else {
                renderer->Fastfill(render_state);
            }
            // An inverted clip rectangle counts as empty rather than giving a huge unsigned size.
            uint32_t w = static_cast<uint32_t>(std::max(0, render_state.clip_right - render_state.clip_left));
            uint32_t h = static_cast<uint32_t>(std::max(0, render_state.clip_high_y - render_state.clip_low_y));
            PushTrace(kTraceCommands, 1, 0, 0, w * h, static_cast<uint8_t>((regs[kFbzMode] >> 14) & 3));
            // 39 cycles per row plus one for two pixels: 640 by 480 costs 18720 + 153600 = 172320
            // cycles.
            AddCycles(static_cast<uint32_t>(39 * h + (w * h) / 2));
            return;
        }
        case kSwapbufferCmd: {
            PushTrace(kTraceCommands, 2, value, 0, 0, front_buffer);
            // Bit 0 clear means that the swap does not wait for a retrace.
            if (!(value & 1)) {
                SwapBuffers();
                return;
            }
            // The beam is sampled at the board's own time, which may lie beyond the processor's.
            // The swap happens now if the beam is in the picture and more retraces than the
            // interval have passed; an interval of 0 needs at least one.
            uint32_t line = CurrentLine(busy_until);
            uint32_t interval = (value >> 1) & 0xFF;
            if (line != ~0u && line < retrace_line && retraces_since_swap > interval) {
                SwapBuffers();
            } else {
                // From here DrainFifo runs nothing more until the swap is done; a full FIFO or
                // FlushFifo can force it early.
                swap_waiting = 1;
                swap_command = value;
            }
            return;
        }
        default: regs[r & 0xFF] = value; break;
    }
    state_dirty = true;
}

void Voodoo::SwapBuffers() {
    if (regs[kFbiInit2] & (1u << 4)) {
        // With three buffers the front moves on by one and the back is the one after it: front 0
        // becomes 1 and the back becomes 2.
        front_buffer = static_cast<uint8_t>((front_buffer + 1) % 3);
        back_buffer = static_cast<uint8_t>((front_buffer + 1) % 3);
    } else {
        std::swap(front_buffer, back_buffer);
    }
    retraces_since_swap = 0;
    // The drawing base is worked out from the front and back numbers, so it is stale after a swap.
    state_dirty = true;
    // The count can already be zero, because a reset through fbiInit0 clears it and arrivals above
    // 7 were not counted.
    if (swaps_pending) --swaps_pending;
}

void Voodoo::WriteImmediate(int r, uint32_t value, uint64_t t) {
    // The fbiInit registers ignore writes until initEnable allows them; the video timing registers
    // have no such lock.
    bool init_ok = init_enable & kInitEnableRegisters;
    switch (r) {
        case kFbiInit4:
            if (!init_ok) return;
            regs[r] = value;
            state_dirty = true;
            return;
        case kVRetrace: return;
        case kBackPorch:
        case kVideoDimensions:
        case kHSync:
        case kVSync:
            regs[r] = value;
            UpdateVideoTiming(t);
            return;
        case kFbiInit0: {
            if (!init_ok) return;
            uint32_t old = regs[r];
            regs[r] = value;
            state_dirty = true;
            // The reset bits act when they change from 0 to 1. Writing the register again with
            // them still set does not drop the queue a second time.
            uint32_t rising = value & ~old;
            if (rising & 6) {
                // Resetting the FIFO drops what is queued without running it.
                fifo_read = 0;
                fifo_count = 0;
                if (value & 2) {
                    swaps_pending = 0;
                    swap_waiting = 0;
                    front_buffer = 0;
                    back_buffer = 1;
                }
            }
            // Bit 0 of this register is the passthrough switch, so the choice of which card drives
            // the monitor is made again.
            if (video) video->UpdateVoodooOutput();
            return;
        }
        case kFbiInit1:
            if (!init_ok) return;
            regs[r] = value & ~5u;
            state_dirty = true;
            UpdateVideoTiming(t);
            return;
        case kFbiInit2:
            if (!init_ok) return;
            regs[r] = value;
            state_dirty = true;
            return;
        case kFbiInit3:
            if (!init_ok) return;
            // Some bits do not follow the write: bits 8 and 10 to 12 read as 0 and bit 9 as 1.
            regs[r] = (value & ~((1u << 8) | (1u << 10) | (1u << 11) | (1u << 12))) | (1u << 9);
            state_dirty = true;
            return;
        case kClutData: {
            uint32_t index = (value >> 24) & 0x3F;
            // The table has 33 entries, 0 to 32, though the index field could name up to 63. While
            // fbiInit1 bit 8 is set, writes are ignored.
            if ((regs[kFbiInit1] & (1u << 8)) || index > 32) return;
            clut[index] = value & 0xFFFFFF;
            UpdateOutputTable();
            return;
        }
        case kDacData: {
            bool was_read = false;
            uint8_t v = dac.Access(value, &was_read);
            // A DAC read has no direct answer; the byte is held until the driver reads fbiInit2
            // with DAC reads enabled.
            if (was_read) dac_read = v;
            // Any access may have changed a clock setting, so the board clock and the retrace
            // times are both worked out again.
            UpdateClocks();
            UpdateVideoTiming(t);
            return;
        }
        case 140: regs[r] = value & 0xFFFFFF; return;
        default: return;
    }
}

void Voodoo::PushTrace(uint8_t kind, uint8_t sub_kind, uint32_t value, uint32_t second, uint32_t third, uint8_t extra) {
    if (!trace || !trace->Wants(TraceCategory::Voodoo, kind)) return;
    TraceRecord* rec = trace->NewRecord(TraceCategory::Voodoo, kind);
    if (!rec) return;
    std::memcpy(rec->payload, &value, 4);
    std::memcpy(rec->payload + 4, &second, 4);
    std::memcpy(rec->payload + 8, &third, 4);
    // The FIFO level goes into every record, which is why Read puts back the old count for the
    // moment it records a frame buffer read.
    std::memcpy(rec->payload + 12, &fifo_count, 4);
    rec->payload[16] = sub_kind;
    rec->payload[17] = extra;
}

// --- drawing commands ---

void Voodoo::UpdateRenderState() {
    // Gathers register values into one record, so drawing does not decode registers for each
    // pixel. It is called before a command draws, when state_dirty is set; several register writes
    // in a row then cost one update.
    state_dirty = false;
    VoodooRenderState& rs = render_state;
    rs.fbzColorPath = regs[kFbzColorPath];
    rs.fogMode = regs[kFogMode];
    rs.alphaMode = regs[kAlphaMode];
    rs.fbzMode = regs[kFbzMode];
    rs.lfbMode = regs[kLfbMode];
    rs.color0 = regs[kColor0];
    rs.color1 = regs[kColor1];
    rs.chromaKey = regs[kChromaKey];
    rs.fogColor = regs[kFogColor];
    rs.zaColor = regs[kZaColor];
    rs.clip_left = static_cast<int32_t>((regs[kClipLeftRight] >> 16) & 0x3FF);
    rs.clip_right = static_cast<int32_t>(regs[kClipLeftRight] & 0x3FF);
    rs.clip_low_y = static_cast<int32_t>((regs[kClipLowYHighY] >> 16) & 0x3FF);
    rs.clip_high_y = static_cast<int32_t>(regs[kClipLowYHighY] & 0x3FF);
    uint32_t s = ((regs[kFbiInit2] >> 11) & 0x1FF) * 2048;
    switch ((rs.fbzMode >> 14) & 3) {
        case 0: rs.draw_base = front_buffer * s; break;
        case 1: rs.draw_base = back_buffer * s; break;
        // All ones marks that there is no colour buffer to draw to.
        default: rs.draw_base = 0xFFFFFFFF; break;
    }
    // The auxiliary buffer is the third one, so it is not available when three colour buffers are
    // in use.
    rs.aux_base = (regs[kFbiInit2] & (1u << 4)) ? 0xFFFFFFFF : 2 * s;
    rs.row_pixels = ((regs[kFbiInit1] >> 4) & 0xF) * 64;
    rs.y_origin = regs[kFbiInit3] >> 22;
    rs.textures_enabled = ((rs.fbzColorPath & (1u << 27)) && !(regs[kFbiInit3] & (1u << 6))) ? 1 : 0;
    rs.send_tmu_config = (tmu.regs[200] >> 18) & 1;
    for (int k = 0; k < 32; ++k) {
        // Each fog register holds two table entries. The even entry has its blend in bits 8 to 15
        // and its delta in bits 0 to 7; the odd entry uses the same layout 16 bits higher.
        uint32_t f = regs[kFogTable + k];
        rs.fog_blend[2 * k] = static_cast<uint8_t>(f >> 8);
        rs.fog_blend[2 * k + 1] = static_cast<uint8_t>(f >> 24);
        rs.fog_delta[2 * k] = static_cast<uint8_t>(f);
        rs.fog_delta[2 * k + 1] = static_cast<uint8_t>(f >> 16);
    }
    const VoodooTmuState* ts = nullptr;
    if (rs.textures_enabled) {
        // The derived texture state is brought up to date just when texturing needs it.
        if (tmu.stale) tmu.UpdateDerivedState();
        ts = &tmu.state;
    }
    if (!renderer->threaded) {
        renderer->ApplyRenderState(rs, ts);
        return;
    }
    // The workers get copies of the records (and of a palette or NCC table as
    // it is now), so the board may change them while commands are in flight.
    constexpr uint32_t state_words = (sizeof(VoodooRenderState) + 3) / 4;
    constexpr uint32_t tmu_words = (sizeof(VoodooTmuState) + 3) / 4;
    const bool table = ts && ts->needs_table && ts->texel_table;
    // The count is one word for the command itself, one for the flags, both records and perhaps
    // the table. Space for the texture record is kept even when it is not filled; the flag bits
    // tell the worker which parts are valid.
    const uint32_t n = 2 + state_words + tmu_words + (table ? 256 : 0);
    uint32_t* w = renderer->AllocCommand(kVoodooState, n);
    w[0] = (ts ? 1u : 0u) | (table ? 2u : 0u);
    std::memcpy(w + 1, &rs, sizeof(VoodooRenderState));
    if (ts) std::memcpy(w + 1 + state_words, ts, sizeof(VoodooTmuState));
    if (table) std::memcpy(w + 1 + state_words + tmu_words, ts->texel_table, 256 * sizeof(uint32_t));
    renderer->Publish(n);
}

namespace {

// floor(256 * log2(1 + i / 128)) for i = 0..127.
struct Log2Table {
    uint8_t v[128];
    Log2Table() {
        for (int i = 0; i < 128; ++i) {
            // Integer search avoids depending on the host's log2 rounding:
            // the largest k with 2^(k/256) <= 1 + i/128.
            int k = 0;
            while (k < 255 && std::pow(2.0, (k + 1) / 256.0) * 128.0 <= 128.0 + i + 1e-12) ++k;
            // For i = 64 this is 256 * log2(1.5) = 149.75, stored as 149.
            v[i] = static_cast<uint8_t>(k);
        }
    }
};

}  // namespace

// Works on the squared length of the texture step along x and along y and takes the larger. The
// gradients have 32 fraction bits, so a step of one texel squares to 2 to the power 64 and gives
// level 0; a step of two texels gives 256, one level with 8 fraction bits.
int32_t Voodoo::TriangleLod(int64_t dsdx, int64_t dtdx, int64_t dsdy, int64_t dtdy) {
    static const Log2Table table;
    double x =
        static_cast<double>(dsdx) * static_cast<double>(dsdx) + static_cast<double>(dtdx) * static_cast<double>(dtdx);
    double y =
        static_cast<double>(dsdy) * static_cast<double>(dsdy) + static_cast<double>(dtdy) * static_cast<double>(dtdy);
    double d = std::max(x, y);
    if (d < 0) return 0;
    uint64_t b;
    std::memcpy(&b, &d, 8);
    // Reads the logarithm straight from the double: the exponent field gives whole steps and the
    // top seven mantissa bits index the table. 1087 is the exponent bias 1023 plus 64 for the
    // squared fraction bits. The sign bit is 0 because d is a sum of squares.
    int64_t l = 256 * (static_cast<int64_t>(b >> 52) - 1087) + table.v[(b >> 45) & 0x7F];
    // Halving turns the logarithm of the square into that of the length. With no gradient at all
    // the result is a large negative level.
    return static_cast<int32_t>(l / 2);
}

namespace {

int32_t AdjustedStart(int32_t start, int32_t dx_grad, int32_t dy_grad, int64_t dx, int64_t dy) {
    // The offsets are in sixteenths of a pixel, so the shift by 4 brings the product back to the
    // scale of the parameter. The products are formed in 64 bits.
    return static_cast<int32_t>(static_cast<int64_t>(start) + ((dy_grad * dy + dx_grad * dx) >> 4));
}

int64_t AdjustedStart64(int64_t start, int64_t dx_grad, int64_t dy_grad, int64_t dx, int64_t dy) {
    // The sum is formed unsigned, so it wraps where signed overflow would be undefined.
    return static_cast<int64_t>(static_cast<uint64_t>(start) +
                                static_cast<uint64_t>((dy_grad * dy + dx_grad * dx) >> 4));
}

}  // namespace

void Voodoo::SetupTriangle(uint32_t sign) {
    int64_t ax = vertex[0], ay = vertex[1], bx = vertex[2], by = vertex[3], cx = vertex[4], cy = vertex[5];
    // Twice the signed area. For A (0,0), B (160,0) and C (0,160) it is +25600, so the triangle is
    // drawn when the command's sign bit is clear and culled when it is set. An area of zero is
    // culled either way.
    int64_t area = static_cast<int64_t>(static_cast<int32_t>(ax - bx)) * static_cast<int32_t>(by - cy) -
                   static_cast<int64_t>(static_cast<int32_t>(ay - by)) * static_cast<int32_t>(bx - cx);
    if (area == 0 || (area < 0 && !sign) || (area > 0 && sign)) {
        PushTrace(kTraceCulled, 0, sign, area != 0 ? 1 : 0, 0, 0);
        // A culled triangle still costs setup time, more when the start values would have been
        // adjusted.
        AddCycles((regs[kFbzColorPath] & (1u << 26)) ? 16 : 7);
        return;
    }
    if (regs[kFbzColorPath] & (1u << 26)) {
        // Move the start values from the vertex to the first pixel centre.
        int64_t dx = 8 - (ax & 15), dy = 8 - (ay & 15);
        // The results replace the stored start values, so a later triangle that does not write new
        // ones begins from the moved values. A vertex at fraction 4 moves by 4 sixteenths, one at
        // fraction 12 by -4.
        for (int k = 0; k < 5; ++k) params[0][k] = AdjustedStart(params[0][k], params[1][k], params[2][k], dx, dy);
        w_params[0] = AdjustedStart64(w_params[0], w_params[1], w_params[2], dx, dy);
        tmu.s[0] = AdjustedStart64(tmu.s[0], tmu.s[1], tmu.s[2], dx, dy);
        tmu.t[0] = AdjustedStart64(tmu.t[0], tmu.t[1], tmu.t[2], dx, dy);
        tmu.w[0] = AdjustedStart64(tmu.w[0], tmu.w[1], tmu.w[2], dx, dy);
    }
    // Done after the culling test, so culled triangles do not cause a state update.
    if (state_dirty) UpdateRenderState();
    VoodooTriangleParams tri;
    tri.ax = vertex[0];
    tri.ay = vertex[1];
    for (int k = 0; k < 5; ++k) {
        tri.start[k] = params[0][k];
        tri.dx[k] = params[1][k];
        tri.dy[k] = params[2][k];
    }
    tri.w_start = w_params[0];
    tri.w_dx = w_params[1];
    tri.w_dy = w_params[2];
    const int64_t* tmu_params[3] = {tmu.s, tmu.t, tmu.w};
    for (int k = 0; k < 3; ++k) {
        tri.tmu_start[k] = tmu_params[k][0];
        tri.tmu_dx[k] = tmu_params[k][1];
        tri.tmu_dy[k] = tmu_params[k][2];
    }
    // Taken before the rotation below, so the triangle is drawn with the pattern as it stood when
    // the command ran.
    tri.stipple = regs[kStipple];
    tri.lod = render_state.textures_enabled ? TriangleLod(tmu.s[1], tmu.t[1], tmu.s[2], tmu.t[2]) : 0;
    uint64_t pixels = 0;
    // With workers the board only counts the pixels for the time model; the
    // worker walks the spans itself.
    int count = VoodooRenderer::WalkTriangle(vertex[0], vertex[1], vertex[2], vertex[3], vertex[4], vertex[5],
                                             renderer->threaded ? nullptr : spans.get(), &pixels);
    if (renderer->threaded) {
        constexpr uint32_t tri_words = (sizeof(VoodooTriangleParams) + 3) / 4;
        constexpr uint32_t n = 1 + tri_words + 6;
        uint32_t* w = renderer->AllocCommand(kVoodooTriangle, n);
        std::memcpy(w, &tri, sizeof(tri));
        // The six vertex coordinates follow the parameter record, because the worker walks the
        // triangle again from them.
        std::memcpy(w + tri_words, vertex, sizeof(vertex));
        renderer->Publish(n);
    } else {
        renderer->DrawSpans(render_state, tri, spans.get(), count);
    }
    if (trace && trace->Wants(TraceCategory::Voodoo, kTraceCommands))  // checked here: every triangle passes
        PushTrace(kTraceCommands, 0, sign, 0, static_cast<uint32_t>(std::min<uint64_t>(pixels, 0xFFFFFFFF)),
                  static_cast<uint8_t>((regs[kFbzMode] >> 14) & 3));
    // In rotating stipple mode the pattern moves on by one bit for each pixel. Only the count
    // modulo 32 matters: 70 pixels rotate it by 6.
    if (!(regs[kFbzMode] & (1u << 12))) {
        int n = static_cast<int>(pixels & 31);
        if (n) regs[kStipple] = std::rotl(regs[kStipple], n);
    }
    // Cycles per pixel in 256ths, higher when depth testing or alpha blending is on. 100 pixels at
    // 297 cost (29700 >> 8) + 16 = 132 cycles.
    uint64_t rate = ((regs[kFbzMode] & (1u << 4)) || (regs[kAlphaMode] & (1u << 4))) ? 340 : 297;
    // Small triangles are limited by setup rather than by pixels, so texturing or the start
    // adjustment sets a lower bound.
    uint64_t minimum = render_state.textures_enabled ? 60 : ((regs[kFbzColorPath] & (1u << 26)) ? 40 : 0);
    uint64_t cycles = std::max(((pixels * rate) >> 8) + 16, minimum);
    AddCycles(std::min<uint64_t>(cycles, 0x7FFFFFFF));
}

namespace {

// Repeating the top bits in the gap makes full scale reach 255: 31 gives 248 | 7. A plain shift
// would stop at 248.
uint32_t Expand5(uint32_t v) { return ((v << 3) | (v >> 2)) & 0xFF; }
uint32_t Expand6(uint32_t v) { return ((v << 2) | (v >> 4)) & 0xFF; }

// Decodes a 16-bit pixel of formats 0, 1 and 2 into RGB; `alpha_bit` gets the
// A bit of format 2.
uint32_t Decode16(uint32_t format, uint32_t v, bool alt, bool* alpha_bit) {
    uint32_t r, g, b;
    *alpha_bit = false;
    // Format 0 is 5-6-5 and ignores alt. For 1 and 2, alt means that the colour fields sit one bit
    // higher, with the spare or alpha bit at the bottom instead of the top.
    switch (format) {
        case 0:
            r = Expand5((v >> 11) & 31);
            g = Expand6((v >> 5) & 63);
            b = Expand5(v & 31);
            break;
        case 1:
            if (alt) {
                r = Expand5((v >> 11) & 31);
                g = Expand5((v >> 6) & 31);
                b = Expand5((v >> 1) & 31);
            } else {
                r = Expand5((v >> 10) & 31);
                g = Expand5((v >> 5) & 31);
                b = Expand5(v & 31);
            }
            break;
        default:  // 2
            if (alt) {
                *alpha_bit = v & 1;
                r = Expand5((v >> 11) & 31);
                g = Expand5((v >> 6) & 31);
                b = Expand5((v >> 1) & 31);
            } else {
                *alpha_bit = (v >> 15) & 1;
                r = Expand5((v >> 10) & 31);
                g = Expand5((v >> 5) & 31);
                b = Expand5(v & 31);
            }
            break;
    }
    return r << 16 | g << 8 | b;
}

uint32_t SwapRedBlue(uint32_t argb) { return (argb & 0xFF00FF00u) | ((argb >> 16) & 0xFF) | ((argb & 0xFF) << 16); }

}  // namespace

void Voodoo::WriteLfb(uint32_t offset, uint32_t data, uint32_t lanes) {
    // The clip rectangle and vertical origin used below come from render_state, so it must match
    // the registers first.
    if (state_dirty) UpdateRenderState();
    const uint32_t lfb_mode = regs[kLfbMode];
    const uint32_t format = lfb_mode & 15;
    if (format == 3 || (format >= 6 && format <= 11)) return;
    if (lfb_mode & (1u << 12)) {
        data = (data >> 24) | ((data >> 8) & 0xFF00) | ((data << 8) & 0xFF0000) | (data << 24);
        // Reversing all four bytes also exchanges the two halves, so the lane bits have to change
        // places with them.
        lanes = ((lanes & 1) << 1) | ((lanes >> 1) & 1);
    }
    // Formats 4 and 5 hold one 32-bit pixel, so they have no halves to exchange.
    if ((lfb_mode & (1u << 11)) && format != 4 && format != 5) {
        data = (data >> 16) | (data << 16);
        lanes = ((lanes & 1) << 1) | ((lanes >> 1) & 1);
    }
    const bool alt = lfb_mode & (1u << 10);
    const uint32_t za_alpha = regs[kZaColor] >> 24;
    const uint16_t za_depth = static_cast<uint16_t>(regs[kZaColor]);
    struct Pixel {
        int32_t x;
        uint32_t colour;
        uint16_t depth;
        // Bit 0 means write colour, bit 1 alpha and bit 2 depth.
        uint32_t mask;
    } pixels[2];
    int count = 0;
    int32_t y;
    bool bit;
    switch (format) {
        case 0:
        case 1:
        case 2:
        case 15: {
            int32_t x = static_cast<int32_t>(2 * ((offset >> 2) & 0x1FF));
            y = static_cast<int32_t>((offset >> 11) & 0x3FF);
            for (uint32_t half = 0; half < 2; ++half) {
                // A 16-bit write fills one half; the other half must not overwrite its pixel.
                if (!((lanes >> half) & 1)) continue;
                uint32_t v = (data >> (16 * half)) & 0xFFFF;
                Pixel p{x + static_cast<int32_t>(half), 0, za_depth, 1};
                if (format == 15) {
                    p.colour = za_alpha << 24 | (regs[kColor1] & 0xFFFFFF);
                    p.depth = static_cast<uint16_t>(v);
                    p.mask = 4;
                } else {
                    uint32_t rgb = Decode16(format, v, alt, &bit);
                    uint32_t a = format == 2 ? (bit ? 0xFFu : 0u) : za_alpha;
                    p.colour = a << 24 | rgb;
                    p.mask = format == 2 ? 3 : 1;
                }
                pixels[count++] = p;
            }
            break;
        }
        case 4:
        case 5: {
            // With four bytes per pixel, a row takes 4096 bytes of the window, so the row number
            // starts one bit higher than in the 16-bit formats.
            y = static_cast<int32_t>((offset >> 12) & 0x3FF);
            Pixel p{static_cast<int32_t>((offset >> 2) & 0x3FF), 0, za_depth, 1};
            if (format == 4) {
                p.colour = za_alpha << 24 | (alt ? (data >> 8) : (data & 0xFFFFFF));
            } else {
                // With alt the dword is RGBA; rotating it right by 8 bits gives ARGB.
                p.colour = alt ? ((data >> 8) | (data << 24)) : data;
                p.mask = 3;
            }
            pixels[count++] = p;
            break;
        }
        default: {  // 12, 13, 14
            y = static_cast<int32_t>((offset >> 12) & 0x3FF);
            // Colour is in the low half and depth in the high half, so taking 12 from the format
            // selects the matching 16-bit layout.
            uint32_t rgb = Decode16(format - 12, data & 0xFFFF, alt, &bit);
            uint32_t a = format == 14 ? (bit ? 0xFFu : 0u) : za_alpha;
            Pixel p{static_cast<int32_t>((offset >> 2) & 0x3FF), a << 24 | rgb, static_cast<uint16_t>(data >> 16), 0};
            // Each half has its own lane: a word write changes colour or depth and leaves the
            // other as it was.
            if (lanes & 1) p.mask |= format == 14 ? 3 : 1;
            if (lanes & 2) p.mask |= 4;
            pixels[count++] = p;
            break;
        }
    }
    uint32_t s = ((regs[kFbiInit2] >> 11) & 0x1FF) * 2048;
    uint32_t base;
    // Just the front and back buffers can be written this way; any other selection drops the
    // write.
    switch ((lfb_mode >> 4) & 3) {
        case 0: base = front_buffer * s; break;
        case 1: base = back_buffer * s; break;
        default: return;
    }
    const VoodooRenderState& rs = render_state;
    for (int i = 0; i < count; ++i) {
        Pixel& p = pixels[i];
        if (!p.mask) continue;
        if ((lfb_mode & (1u << 9)) && format != 15) p.colour = SwapRedBlue(p.colour);
        // Bit 8 sends the pixel through the pixel pipeline, where clipping and stipple apply.
        // Without it the pixel goes straight to memory under its mask.
        if (lfb_mode & (1u << 8)) {
            // The flipped row is for the clip and stipple tests here; the renderer is given the
            // unflipped y.
            int32_t yp = (rs.fbzMode & (1u << 17)) ? static_cast<int32_t>(rs.y_origin) - y : y;
            bool pass;
            // The left and low edges are inside the rectangle, the right and high edges outside.
            if ((rs.fbzMode & 1) &&
                (p.x < rs.clip_left || p.x >= rs.clip_right || yp < rs.clip_low_y || yp >= rs.clip_high_y)) {
                pass = false;
            } else if (!(rs.fbzMode & (1u << 12))) {
                pass = !(rs.fbzMode & (1u << 2)) || (regs[kStipple] >> 31);
                // The rotating pattern moves on for each pixel that reaches this test; a pixel cut
                // off by the clip rectangle leaves it unchanged.
                regs[kStipple] = std::rotl(regs[kStipple], 1);
            } else {
                // The pattern is 8 pixels wide and 4 rows high, with the leftmost pixel in the top
                // bit of each byte: x = 3, y = 2 tests bit 2 * 8 + 7 - 3 = 20.
                pass = !(rs.fbzMode & (1u << 2)) || ((regs[kStipple] >> ((yp & 3) * 8 + 7 - (p.x & 7))) & 1);
            }
            if (renderer->threaded) {
                uint32_t* w = renderer->AllocCommand(kVoodooLfbPixel, 7);
                w[0] = base;
                w[1] = static_cast<uint32_t>(p.x);
                w[2] = static_cast<uint32_t>(y);
                w[3] = p.colour;
                w[4] = p.depth;
                // The stipple result is decided on this side and sent along, because the stipple
                // register changes with each pixel and the worker may run much later.
                w[5] = pass ? 1 : 0;
                renderer->Publish(7);
            } else {
                renderer->WriteLfbPixelPipeline(rs, base, p.x, y, p.colour, p.depth, pass);
            }
        } else {
            // Direct writes take their flip from lfbMode bit 13, not from the fbzMode bit that the
            // pipeline path uses.
            int32_t yp = (lfb_mode & (1u << 13)) ? static_cast<int32_t>(rs.y_origin) - y : y;
            if (renderer->threaded)
                renderer->QueueLfbPixel(base, p.x, yp, p.colour, p.depth, p.mask);
            else
                renderer->WriteLfbPixel(rs, base, p.x, yp, p.colour, p.depth, p.mask);
        }
    }
}
