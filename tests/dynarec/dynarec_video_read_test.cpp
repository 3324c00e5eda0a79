// MOVZX and MOVSX of a video page the bus serves through its card (a VGA
// window in a planar or chained mode has no host memory): blocks read it
// through the card and go on, as a game reading its frame back needs. The
// card's reads have effects (the VGA's latches load on each), so every read
// must reach it once, at the interpreter's width and in its order; the
// cycles stay the interpreter's on the Pentium and the 486 loops.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dynarec_twin.h"

namespace {

constexpr uint32_t kWindow = 0xA0000;
constexpr uint32_t kReadLog = 0x1F0000;  // a count, then 8-byte records

// Every read the card takes is logged into RAM (offset and width), where
// the twins' RAM compare sees it; the value answered depends on how many
// reads came before, as a latch's would.
uint32_t LogRead(void* context, uint32_t offset, uint32_t width) {
    InterpMachine& m = *static_cast<InterpMachine*>(context);
    const uint32_t n = m.Peek32(kReadLog);
    m.Poke32(kReadLog, n + 1);
    const uint32_t at = kReadLog + 8 + 8 * (n % 0x1000);
    m.Poke32(at, offset);
    m.Poke32(at + 4, width);
    return (offset * 0x9E3779B1u) ^ (n * 0x01000193u);
}

// The card's window at A0000h (128 KiB), over the RAM there; mmio: a
// device whose reads sync it to the processor's time instead.
void AddCard(InterpMachine& m, bool mmio) {
    const auto read8 = [](void* c, uint32_t o) -> uint8_t { return uint8_t(LogRead(c, o, 1)); };
    const auto read16 = [](void* c, uint32_t o) -> uint16_t { return uint16_t(LogRead(c, o, 2)); };
    const auto read32 = [](void* c, uint32_t o) -> uint32_t { return LogRead(c, o, 4); };
    const auto write8 = [](void*, uint32_t, uint8_t) {};
    const auto peek8 = [](void*, uint32_t) -> uint8_t { return 0; };
    const uint32_t flags = MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped |
                           MemoryRegion::kVideo | MemoryRegion::kOverlay | (mmio ? MemoryRegion::kMmio : 0);
    ASSERT_TRUE(
        m.bus.AddCallbackRegion(kRegionVideoWindow, "card window", &m, read8, write8, peek8, 0x20000, kWindow, flags));
    ASSERT_TRUE(m.bus.SetRegionWideReads(kRegionVideoWindow, read16, read32));
    m.cpu.SyncMemoryMap();
}

struct VideoReadCase {
    const char* what;
    Mode mode;
    Bytes read;              // the read, of [(e)si] into (e)ax
    uint32_t start, stride;  // the first address (an offset in the window) and the step
    bool compiled;           // the block runs the loop (else it may leave to the interpreter each pass)
    bool mmio = false;
};

// mov (e)si,start ; mov (e)cx,30 ; again: read ; rol (e)bp,3 ; add (e)bp,(e)ax ;
// add (e)si,stride ; loop again ; hlt. In real mode DS is A000h.
Bytes ColumnLoop(const VideoReadCase& c) {
    const bool is32 = Is32(c.mode);
    Bytes code;
    auto imm = [&](uint32_t v) {
        for (unsigned i = 0; i < (is32 ? 4u : 2u); ++i) code.push_back(uint8_t(v >> (8 * i)));
    };
    code.push_back(0xBE);
    imm(is32 ? kWindow + c.start : c.start);
    code.push_back(0xB9);
    imm(30);
    const size_t again = code.size();
    code.insert(code.end(), c.read.begin(), c.read.end());
    for (const uint8_t b : {0xC1, 0xC5, 0x03, 0x01, 0xC5, 0x81, 0xC6}) code.push_back(b);
    imm(c.stride);
    code.push_back(0xE2);
    code.push_back(uint8_t(int(again) - int(code.size() + 1)));
    code.push_back(0xF4);
    return code;
}

void Prepare(Twin& t, const VideoReadCase& c) {
    t.Each([&](InterpMachine& m) {
        AddCard(m, c.mmio);
        if (!Is32(c.mode)) m.cpu.LoadRealModeSegment(SEG_DS, 0xA000);
    });
    t.clear_recheck = true;
    t.Place(ColumnLoop(c));
}

void Check(const Twin& t, const VideoReadCase& c) {
    EXPECT_TRUE(t.b.cpu.halted);
    EXPECT_EQ(t.a.Peek32(kReadLog), 30u) << "the card saw another number of reads";
    // The loop's five instructions a pass, 30 passes: compiled all but a few
    // of them when the block reads the card itself.
    if (c.compiled) {
        EXPECT_GT(t.a.cpu.compiled_instructions_run, 100u);
    }
}

const VideoReadCase kCases[] = {
    {"movzx eax,byte [esi], a column", Mode::kFlat32, {0x0F, 0xB6, 0x06}, 160, 320, true},
    {"movsx eax,byte [esi]", Mode::kFlat32, {0x0F, 0xBE, 0x06}, 7, 333, true},
    {"movzx eax,word [esi], odd addresses", Mode::kFlat32, {0x0F, 0xB7, 0x06}, 1, 322, true},
    {"movsx eax,word [esi]", Mode::kFlat32, {0x0F, 0xBF, 0x06}, 0x100, 320, true},
    {"movzx ax,byte [si] in real mode", Mode::kReal, {0x0F, 0xB6, 0x04}, 160, 320, true},
    {"movsx ax,word [si] in real mode", Mode::kReal, {0x0F, 0xBF, 0x04}, 0x10, 320, true},
    // Each word split by a page's end: the interpreter's, every pass.
    {"a word across each page's end", Mode::kFlat32, {0x0F, 0xB7, 0x06}, 0xFFF, 0x1000, false},
    // Paging on: the compiled access leaves for the interpreter's walk.
    {"paging on", Mode::kPaged32, {0x0F, 0xB6, 0x06}, 160, 320, false},
    // A device whose reads sync it and ask the run loop to look again.
    {"a window the bus treats as a timed device", Mode::kFlat32, {0x0F, 0xB6, 0x06}, 160, 320, false, true},
};

TEST(DynarecVideoRead, ReadsOfTheCardMatchTheInterpreterOnThePentiumLoop) {
    for (const VideoReadCase& c : kCases) {
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices up to " << slice << " cycles");
            Twin t(c.mode, 5, Timing::kPentium);
            Prepare(t, c);
            t.RunAndCompare(slice == 6 ? 4000 : 400, slice);
            ASSERT_FALSE(HasFatalFailure());
            Check(t, c);
        }
    }
}

TEST(DynarecVideoRead, ReadsOfTheCardMatchTheInterpreterOnThe486Loops) {
    for (const VideoReadCase& c : kCases) {
        RunOn486Loops(
            c.what, c.mode, [&](Twin& t) { Prepare(t, c); }, [&](Twin& t, Timing) { Check(t, c); });
        if (HasFatalFailure()) return;
    }
}

}  // namespace
