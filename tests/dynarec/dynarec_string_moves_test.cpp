// Single MOVS in flat 32-bit code, where a copy forward between pages of
// the RAM blocks reach straight takes a short way and everything else the
// general one: both against the interpreter on every run loop, with what
// the element leaves for the timing models compared after every slice.

#include <gtest/gtest.h>

#include <random>
#include <utility>

#include "dynarec_twin.h"

namespace {

const Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                           Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

// A device over 90000h-9FFFFh: the RAM blocks reach straight ends below
// it. Reads give FFh, writes are logged into RAM at kDeviceLog (offset and
// value), where the twins' RAM compare sees them.
constexpr uint32_t kDeviceBase = 0x90000;
constexpr uint32_t kDeviceLog = 0x1F0000;

void LogWrite(void* context, uint32_t offset, uint32_t value) {
    InterpMachine& m = *static_cast<InterpMachine*>(context);
    const uint32_t n = m.Peek32(kDeviceLog);
    m.Poke32(kDeviceLog, n + 1);
    m.Poke32(kDeviceLog + 8 + 8 * (n % 0x1000), offset);
    m.Poke32(kDeviceLog + 12 + 8 * (n % 0x1000), value);
}

void AddDevice(InterpMachine& m) {
    const auto read8 = [](void*, uint32_t) -> uint8_t { return 0xFF; };
    const auto write8 = [](void* c, uint32_t o, uint8_t v) { LogWrite(c, o, v); };
    const auto write16 = [](void* c, uint32_t o, uint16_t v) { LogWrite(c, o, v); };
    const auto write32 = [](void* c, uint32_t o, uint32_t v) { LogWrite(c, o, v); };
    ASSERT_TRUE(m.bus.AddCallbackRegion(90, "device", &m, read8, write8, read8, 0x10000, kDeviceBase,
                                        MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped));
    ASSERT_TRUE(m.bus.SetRegionWideWrites(90, write16, write32));
    ASSERT_TRUE(m.bus.SetRegionOverlay(90, true));
    m.cpu.SyncMemoryMap();
}

struct MoveCase {
    const char* what;
    Bytes body;  // run `passes` times by a counted loop (ECX)
    uint32_t source, destination;
    uint16_t passes;
    // The body's bytes 1-4 (a MOV EDI's immediate) become the address of
    // its byte `destination` (a write into the block's own bytes).
    bool into_code = false;
    // Run once before the counted loop.
    Bytes before = {};
    // On the Pentium's loop: whether a run looping back to a MOVS at its
    // start stores that element's constant notes on its way in only (1),
    // never does (0), or either (-1). Either way but -1 the blocks there are
    // made at their third arrival, once the interpreter has left the
    // pairing facts their runs are charged from.
    int notes_on_entry = -1;
};

void ExpectSameNotes(const Cpu& a, const Cpu& b, int slice) {
    ASSERT_EQ(a.timing_state.string_elem_done, b.timing_state.string_elem_done) << "slice " << slice;
    ASSERT_EQ(a.timing_state.string_src_offset, b.timing_state.string_src_offset) << "slice " << slice;
    ASSERT_EQ(a.timing_state.string_dst_offset, b.timing_state.string_dst_offset) << "slice " << slice;
    ASSERT_EQ(a.string_step.width, b.string_step.width) << "slice " << slice;
    ASSERT_EQ(a.string_step.source_segment, b.string_step.source_segment) << "slice " << slice;
    ASSERT_EQ(a.string_step.valid, b.string_step.valid) << "slice " << slice;
}

// Each case on every run loop in slices of 1-6 and of up to 300 cycles,
// the latter once more with the RAM below 2 GiB (reached by a 32-bit
// displacement rather than a 64-bit base).
void RunMoveCase(const MoveCase& c) {
    for (Timing timing : kTimings) {
        for (const auto& [slice, low_ram] : {std::pair{6u, false}, std::pair{300u, false}, std::pair{300u, true}}) {
            SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing) << ", slices up to " << slice
                                            << (low_ram ? ", RAM below 2 GiB" : ""));
            Twin t(Mode::kFlat32, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing, low_ram);
            if (timing == Timing::kPentium && c.notes_on_entry >= 0) t.a.cpu.dynarec->compile_threshold = 3;
            // mov esi,source ; mov edi,destination ; counted loop ; hlt
            // (the body after the loop's MOV ECX, at byte 15)
            Bytes body = c.body;
            const uint32_t destination = c.into_code ? t.CodeAddress() + 15 + c.destination : c.destination;
            if (c.into_code) std::memcpy(&body[1], &destination, 4);
            Bytes code = {0xBE, 0, 0, 0, 0, 0xBF, 0, 0, 0, 0};
            std::memcpy(&code[1], &c.source, 4);
            std::memcpy(&code[6], &destination, 4);
            code.insert(code.end(), c.before.begin(), c.before.end());
            const Bytes loop = CountedLoopOf(body, c.passes, false, true);
            code.insert(code.end(), loop.begin(), loop.end());
            t.Each([](InterpMachine& m) { AddDevice(m); });
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            t.Place(code);
            std::mt19937 lengths(slice);
            for (int i = 0; i < 20000 && !(t.a.cpu.halted && t.b.cpu.halted); ++i) {
                t.RunAndCompare(1, 1 + lengths() % slice, false);
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
                ExpectSameNotes(t.a.cpu, t.b.cpu, i);
            }
            EXPECT_TRUE(t.b.cpu.halted);
            const Dynarec& d = *t.a.cpu.dynarec;
            EXPECT_GT(d.block_instructions - d.interpreted_instructions, uint64_t(c.passes))
                << "the moves did not run compiled";
            if (timing == Timing::kPentium && c.notes_on_entry >= 0) {
                EXPECT_EQ(d.pentium_run_loops_keeping_string_notes > 0, c.notes_on_entry == 1);
            }
        }
    }
}

TEST(DynarecStringMoves, CopiesForwardInFlatCodeMatchTheInterpreter) {
    const MoveCase cases[] = {
        {"bytes", {0xA4}, 0x44000, 0x45000, 120},
        // next: movsb ; cmp byte [esi],0 ; jne next ; inc esi: a text
        // builder's copy up to each zero of the source
        {"bytes up to each zero", {0xA4, 0x80, 0x3E, 0x00, 0x75, 0xFA, 0x46}, 0x50000, 0x30000, 20},
        // movsd ; o16 movsw: both misaligned
        {"dwords and words", {0xA5, 0x66, 0xA5}, 0x44001, 0x45003, 80},
        {"bytes over the bytes just written", {0xA4}, 0x44100, 0x44101, 120},
        // movsd ; movsb: across the end of a 4 KiB page
        {"across a page's end", {0xA5, 0xA4}, 0x44F80, 0x46F83, 60},
    };
    for (const MoveCase& c : cases) {
        RunMoveCase(c);
        ASSERT_FALSE(HasFatalFailure());
    }
}

// The moves the short way must leave to the general one, in the same
// blocks as moves it takes.
TEST(DynarecStringMoves, MovesTheShortWayLeavesMatchTheInterpreter) {
    const MoveCase cases[] = {
        // movsb ; std ; movsb ; cld: every other element backwards
        {"DF set for every other element", {0xA4, 0xFD, 0xA4, 0xFC}, 0x44000, 0x45000, 200},
        // movsd ; movsb: the destination walks into the device, a dword
        // straddling its start on the way
        {"a destination reaching the device", {0xA5, 0xA4}, 0x44000, kDeviceBase - 0x2B, 20},
        {"a source reaching the device", {0xA5, 0xA4}, kDeviceBase - 0x2B, 0x45000, 20},
        // mov edi,8FFFBh ; o16 movsw (four times): words ending before the
        // device's start and at it, one straddling it, one in it
        {"words at the device's start",
         {0xBF, 0xFB, 0xFF, 0x08, 0x00, 0x66, 0xA5, 0x66, 0xA5, 0x66, 0xA5, 0x66, 0xA5},
         0x44000,
         0,
         40},
        // movsb ; lea ebx,[ebx+esi] ; lea ebx,[ebx+edi]: the addresses
        // after the element take both indexes from their host copies, which
        // the general way (RAM above the first MiB, past the short way's
        // reach) leaves too
        {"above the first MiB, indexes read after", {0xA4, 0x8D, 0x1C, 0x33, 0x8D, 0x1C, 0x3B}, 0x110FF0, 0x120FF8, 60},
        // movsb ; mov al,[esi] ; std ; movsb ; add al,[edi] ; cld: both
        // indexes read after elements of both ways in one pass
        {"DF set for every other element, indexes read after",
         {0xA4, 0x8A, 0x06, 0xFD, 0xA4, 0x02, 0x07, 0xFC},
         0x44000,
         0x45000,
         200},
        // mov edi,(the ADD's immediate) ; movsb ; add al,0: each element
        // rewrites the immediate, which the pass must add
        {"into the block's own bytes", {0xBF, 0, 0, 0, 0, 0xA4, 0x04, 0x00}, 0x44000, 7, 100, true},
    };
    for (const MoveCase& c : cases) {
        RunMoveCase(c);
        ASSERT_FALSE(HasFatalFailure());
    }
}

// Loops whose passes begin with a MOVS: on the Pentium's loop the notes'
// constant fields are stored as a pass comes in from the run's start, and
// passes after it find them as the pass before left them. Whatever else
// writes the notes (a string form after the inner loop or inside the run)
// must not leave them stale, nor may the general way's passes.
TEST(DynarecStringMoves, LoopsBeginningWithAMoveMatchTheInterpreter) {
    const MoveCase cases[] = {
        {"bytes", {0xA4}, 0x44000, 0x45000, 120, false, {}, 1},
        // next: movsb ; cmp byte [esi],0 ; jne next ; inc esi ; inc ebx ;
        // inc edx ; o16 stosw: from zeros, so the inner loop ends at once;
        // each pass of the outer loop leaves a word's notes for the next
        // pass's element, and its slices may end before the STOSW
        {"zeros, a word stored after",
         {0xA4, 0x80, 0x3E, 0x00, 0x75, 0xFA, 0x46, 0x43, 0x42, 0x66, 0xAB},
         0x74000,
         0x30000,
         100,
         false,
         {},
         1},
        // std first: every element takes the general way backwards
        {"bytes up to each zero, DF set",
         {0xA4, 0x80, 0x3E, 0x00, 0x75, 0xFA, 0x4E},
         0x50000,
         0x30000,
         20,
         false,
         {0xFD},
         1},
        // movsb ; o16 lodsw / fs movsb: another string form in the run
        // writes the notes between the passes' first elements
        {"bytes and words loaded", {0xA4, 0x66, 0xAD}, 0x44000, 0x45000, 80, false, {}, 0},
        {"bytes from two segments", {0xA4, 0x64, 0xA4}, 0x44000, 0x45000, 80, false, {}, 0},
    };
    for (const MoveCase& c : cases) {
        RunMoveCase(c);
        ASSERT_FALSE(HasFatalFailure());
    }
}

}  // namespace
