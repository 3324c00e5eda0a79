// Accesses at [ESP+n] in a Pentium run with nothing between them moving ESP
// (a routine's arguments and locals) take one test of the span they reach
// together; the others then go straight to RAM. Each pass takes ESP from a
// table, so that on one pass (or on every pass from the third) the span
// reaches the RAM's last byte exactly, runs one byte past it onto a device
// or ROM (the first access still in RAM), straddles a page's end, wraps
// past 4 GiB (the first access at offset 0, the others below it at the top
// of the 4 GiB), or lies on the block's own bytes the pass already ran. The
// loop:
//
//   top: mov edx,22222222h ; mov ebx,11111111h ; mov eax,33333333h
//        mov esp,[esi] ; add esi,4
//        <the span's members>
//        add ebp,eax ; add ebp,ebx ; xor ebp,edx
//        dec ecx ; jnz top ; hlt
//
// with the span's members in one of three orders: a load first; stores
// first (a byte at [esp+6], then the dword at [esp+4], a group of stores
// where the loop lies on one page) with a conditional jump among them; or
// a load first with ESP taken again from a second table half way through
// (two spans, the case's ESP in the second). The members read dwords at
// [esp-4], [esp] and [esp+8] and a byte at [esp+10h], write a dword at
// [esp+4] and a word at [esp+2], and add to the dword at [esp+0Ch]. Run
// compiled and interpreted (dynarec_twin.h), flat and with paging on, at
// two memory waits, in slices of 1-6 cycles and of up to 300, compared
// after every slice, with the RAM anywhere and below 2 GiB, the loop
// across a page's end and on one page, and with interrupts on the plain
// case (their frames go onto the same stack).

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

constexpr uint32_t kWaits[] = {0xC0, 0x120};
constexpr uint32_t kTable = 0x38000;
// The second table, for the order that takes ESP again.
constexpr uint32_t kMovedTable = kTable + 0x100;
constexpr uint32_t kRamEnd = 0x60000;
constexpr uint32_t kPasses = 10;
// The pass whose ESP is the case's.
constexpr uint32_t kAt = 6;
// Bytes of set-up before top (two NOPs, mov esi,imm32, mov ecx,imm32).
constexpr uint32_t kLead = 12;
// The span's bytes below ESP and past it.
constexpr uint32_t kBelow = 4;
constexpr uint32_t kAbove = 0x11;

enum class After { kRam, kDevice, kRom };

struct Case {
    const char* what;
    uint32_t esp;  // ESP at pass kAt (or from the third, every_pass): linear, or from top (top_relative)
    bool top_relative;
    After after;      // what follows kRamEnd
    bool every_pass;  // ESP the case's on every pass from the third
    bool last_pass;   // ESP the case's on the last pass instead of kAt
    bool flat_only;   // paging on, nothing is mapped there
};

const Case kCases[] = {
    {"apart from the code", 0x14100, false, After::kRam, false, false, false},
    {"the span's last byte the RAM's last", kRamEnd - kAbove, false, After::kDevice, true, false, true},
    {"the span's last byte past the RAM's end on a device", kRamEnd - kAbove + 1, false, After::kDevice, true, false,
     true},
    {"the added dword across the RAM's end onto ROM", kRamEnd - 0x0E, false, After::kRom, true, false, true},
    {"a page's end inside the span", 0x10FFA, false, After::kRam, true, false, false},
    {"the lowest offset the span's first byte of RAM", kBelow, false, After::kRam, true, false, false},
    {"offsets below the first wrapping past 4 GiB", 0xFFFFFFF8u, false, After::kRam, false, false, true},
    {"the stores onto the block's bytes the pass ran", 0, true, After::kRam, false, true, false},
};

enum class Order { kLoadFirst, kStoreFirst, kMoved };
constexpr Order kOrders[] = {Order::kLoadFirst, Order::kStoreFirst, Order::kMoved};

// The loop, the span's members in the order given.
Bytes Program(Order order) {
    Bytes code;
    Append(code, {0x90, 0x90, 0xBE});
    AppendValue(code, kTable);
    code.push_back(0xB9);
    AppendValue(code, kPasses);
    const size_t top = code.size();
    code.push_back(0xBA);
    AppendValue(code, 0x22222222);
    code.push_back(0xBB);
    AppendValue(code, 0x11111111);
    code.push_back(0xB8);
    AppendValue(code, 0x33333333);
    Append(code, {0x8B, 0x26, 0x83, 0xC6, 0x04});
    if (order == Order::kStoreFirst) {
        // mov [esp+6],bl ; mov [esp+4],ebp ; mov eax,[esp+8] ; test eax,eax ; jz +4 ; add [esp+0Ch],ecx
        Append(code, {0x88, 0x5C, 0x24, 0x06, 0x89, 0x6C, 0x24, 0x04, 0x8B, 0x44,
                      0x24, 0x08, 0x85, 0xC0, 0x74, 0x04, 0x01, 0x4C, 0x24, 0x0C});
    } else {
        // mov eax,[esp+8] ; add ebp,eax ; mov [esp+4],ebp ; add [esp+0Ch],ecx
        Append(code, {0x8B, 0x44, 0x24, 0x08, 0x01, 0xC5, 0x89, 0x6C, 0x24, 0x04, 0x01, 0x4C, 0x24, 0x0C});
    }
    if (order == Order::kMoved) {
        // mov esp,[esi+(kMovedTable-kTable-4)]
        Append(code, {0x8B, 0xA6});
        AppendValue(code, kMovedTable - kTable - 4);
    }
    // cmp ebx,[esp] ; adc ebp,0 ; mov bl,[esp+10h] ; mov [esp+2],cx ; sub eax,[esp-4]
    Append(code, {0x3B, 0x1C, 0x24, 0x83, 0xD5, 0x00, 0x8A, 0x5C, 0x24, 0x10, 0x66, 0x89, 0x4C, 0x24, 0x02, 0x2B, 0x44,
                  0x24, 0xFC});
    Append(code, {0x01, 0xC5, 0x01, 0xDD, 0x31, 0xD5, 0x49, 0x75});
    code.push_back(uint8_t(int(top) - int(code.size() + 1)));
    code.push_back(0xF4);
    return code;
}

struct Counts {
    uint64_t spans = 0;
    uint64_t taken = 0;
};

void RunCase(const Case& c, Mode mode, Order order, uint32_t wait, uint32_t slice, bool interrupts, bool low_ram,
             bool one_page, Counts* counts) {
    Twin t(mode, 5, Timing::kPentium, low_ram);
    PentiumLoopSetUp(t, wait, interrupts, true, 0x1D);
    // (Across a page's end the member with bytes on the next page checks
    // them first, which ends a span, and no group of stores is made.)
    const uint32_t start = one_page ? 0x20E00 : 0x21000 - 0x40;
    const uint32_t top = start + kLead;
    const Bytes code = Program(order);
    std::vector<std::unique_ptr<uint8_t[]>> devices;
    if (c.after != After::kRam) {
        for (uint32_t page = 0; page <= (kRamEnd >> 12); ++page) t.kinds[page] = PAGE_KIND_DRAM;
        t.kinds[kRamEnd >> 12] = c.after == After::kDevice ? PAGE_KIND_VIDEO : PAGE_KIND_ROM;
        t.Each([&](InterpMachine& m) {
            devices.emplace_back(new uint8_t[0x1000]);
            EndRamAtAnotherPage(m, kRamEnd, c.after == After::kDevice ? kRegionVideoWindow : kRegionSystemBios,
                                devices.back().get(), c.after == After::kDevice);
        });
    }
    const uint32_t target = c.top_relative ? top + c.esp : c.esp;
    t.Each([&](InterpMachine& m) {
        for (uint32_t pass = 0; pass < kPasses; ++pass) {
            const bool here = c.last_pass ? pass == kPasses - 1 : pass == kAt || (c.every_pass && pass >= 2);
            const uint32_t plain = 0x14000 + 0x40 * pass;
            const uint32_t esp = here ? target : plain;
            // (Taking ESP again, the case's comes second.)
            std::memcpy(m.Ram() + kTable + 4 * pass, order == Order::kMoved ? &plain : &esp, 4);
            std::memcpy(m.Ram() + kMovedTable + 4 * pass, &esp, 4);
        }
        FillPattern(m.Ram() + 0x14000, 0x400, 0x29);
        m.cpu.regs[5] = 0;
    });
    RunPlacedProgramToItsHalt(t, mode, code, start, start + uint32_t(code.size()) - 1, slice, interrupts, false, 0x1D);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    if (c.after != After::kRam) {
        EXPECT_EQ(std::memcmp(devices[0].get(), devices[1].get(), 0x1000), 0) << "the device's page differs";
    }
    if (c.top_relative) {
        // The stores changed the bytes the loop ran from.
        EXPECT_NE(std::memcmp(t.a.Ram() + start, code.data(), code.size()), 0) << "the code was stored into";
    }
    counts->spans += t.a.cpu.dynarec->pentium_spans;
    counts->taken += t.a.cpu.dynarec->pentium_span_accesses;
}

TEST(DynarecStackSpans, AccessesAtEspTestedAsOneSpanMatchTheInterpreter) {
    for (const Case& c : kCases) {
        for (const Mode mode : {Mode::kFlat32, Mode::kPaged32}) {
            // (The page tables lie past a RAM cut short, and map nothing
            // at the top of 4 GiB.)
            if (mode == Mode::kPaged32 && (c.after != After::kRam || c.flat_only)) continue;
            Counts counts;
            for (const Order order : kOrders) {
                for (const uint32_t wait : kWaits) {
                    for (const uint32_t slice : {6u, 300u}) {
                        // (RAM below 2 GiB: the later accesses' host
                        // addresses are a sum over a displacement.)
                        for (const bool low_ram : {false, true}) {
                            for (const bool one_page : {false, true}) {
                                SCOPED_TRACE(testing::Message()
                                             << c.what << (mode == Mode::kPaged32 ? ", paged" : ", flat") << ", order "
                                             << int(order) << ", wait " << wait << ", slices up to " << slice
                                             << (low_ram ? ", RAM below 2 GiB" : "")
                                             << (one_page ? ", on one page" : ", across a page"));
                                RunCase(c, mode, order, wait, slice, false, low_ram, one_page, &counts);
                                ASSERT_FALSE(HasFatalFailure());
                            }
                        }
                    }
                }
            }
            // Paging on, each access keeps its own tests.
            if (mode == Mode::kFlat32) {
                EXPECT_GT(counts.spans, 0u) << c.what << ": no span was made";
                EXPECT_GT(counts.taken, 0u) << c.what << ": no access was taken on a span's test";
            } else {
                EXPECT_EQ(counts.spans, 0u) << c.what;
            }
        }
    }
}

TEST(DynarecStackSpans, SpansTakingInterruptsMatchTheInterpreter) {
    for (const Mode mode : {Mode::kFlat32, Mode::kPaged32}) {
        for (const Order order : kOrders) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << (mode == Mode::kPaged32 ? "paged" : "flat") << ", order "
                                                << int(order) << ", slices up to " << slice);
                Counts counts;
                RunCase(kCases[0], mode, order, kWaits[0], slice, true, true, true, &counts);
                ASSERT_FALSE(HasFatalFailure());
            }
        }
    }
}

}  // namespace
