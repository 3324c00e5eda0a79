// Stores through one address in a Pentium run (an LZ coder's token:
// mov byte [edi],77h ; mov [edi+6],cl ; mov [edi+12],cx) take one test of
// the span they write together. Each pass takes EDI from a table, so that
// on one pass the stores land on the block's own immediates (the first of
// them, or only the second and third, or only the last), straddle a page's
// end between two of them, or straddle the end of the RAM a flat block
// reaches straight, with a device's page or ROM after it (flat only). The
// loop:
//
//   top: mov ebx,11111111h ; mov edx,22222222h ; mov eax,33333333h
//        add ebp,ebx ; add ebp,edx ; add ebp,eax
//        mov edi,[esi] ; add esi,4 ; lea eax,[esi-8]
//        mov byte [edi],77h ; mov [edi+6],cl ; mov [edi+12],cx
//        mov [eax+2],dl
//        dec ecx ; jnz top ; hlt
//
// with the three stores through EDI in that order or the other way round
// (down from [edi+12]), and a fourth through another register (into the
// table's entry the pass before read) that no group of them takes; run
// compiled and interpreted (dynarec_twin.h) flat and with paging on, at two
// memory waits, in slices of 1-6 cycles and of up to 300, compared after
// every slice. A store into the immediates the block already ran must leave
// it after that store: the next pass reads the new immediate.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

constexpr uint32_t kWaits[] = {0xC0, 0x120};
constexpr uint32_t kTable = 0x38000;
constexpr uint32_t kRamEnd = 0x60000;
constexpr uint32_t kPasses = 10;
// The pass whose EDI is the case's.
constexpr uint32_t kAt = 6;
// Bytes of set-up before top (two NOPs, mov esi,imm32, mov ecx,imm32): the
// stores below top land there, on code run once.
constexpr uint32_t kLead = 12;

enum class After { kRam, kDevice, kRom };

struct Case {
    const char* what;
    int32_t edi;  // EDI at pass kAt: below top when negative, from top (top_relative) or linear
    bool top_relative;
    After after;      // what follows kRamEnd
    bool every_pass;  // EDI the case's on every pass from the third
    bool groups;      // the flat block takes a group (counted)
};

const Case kCases[] = {
    {"apart from the code", 0x34100, false, After::kRam, false, true},
    {"the first store onto the block's immediates", 1, true, After::kRam, false, true},
    {"the second store first onto them", -5, true, After::kRam, false, true},
    {"only the last store onto them", -11, true, After::kRam, false, true},
    {"a page's end between the first two stores", 0x30FFC, false, After::kRam, true, true},
    {"the last store across a page's end", 0x30FF3, false, After::kRam, true, true},
    {"the last store across the RAM's end onto a device", int32_t(kRamEnd - 13), false, After::kDevice, true, true},
    {"the last two past the RAM's end on a device", int32_t(kRamEnd - 7), false, After::kDevice, true, true},
    {"all but the first past the RAM's end on ROM", int32_t(kRamEnd - 1), false, After::kRom, true, true},
    {"the span's last byte the RAM's last", int32_t(kRamEnd - 14), false, After::kDevice, true, true},
};

// The loop, its stores in the order given: up from EDI, or down to it.
Bytes Program(bool down) {
    Bytes code;
    Append(code, {0x90, 0x90, 0xBE});
    AppendValue(code, kTable);
    code.push_back(0xB9);
    AppendValue(code, kPasses);
    const size_t top = code.size();
    code.push_back(0xBB);
    AppendValue(code, 0x11111111);
    code.push_back(0xBA);
    AppendValue(code, 0x22222222);
    code.push_back(0xB8);
    AppendValue(code, 0x33333333);
    Append(code, {0x01, 0xDD, 0x01, 0xD5, 0x01, 0xC5, 0x8B, 0x3E, 0x83, 0xC6, 0x04, 0x8D, 0x46, 0xF8});
    if (down)
        Append(code, {0x66, 0x89, 0x4F, 0x0C, 0x88, 0x4F, 0x06, 0xC6, 0x07, 0x77});
    else
        Append(code, {0xC6, 0x07, 0x77, 0x88, 0x4F, 0x06, 0x66, 0x89, 0x4F, 0x0C});
    Append(code, {0x88, 0x50, 0x02, 0x49, 0x75});
    code.push_back(uint8_t(int(top) - int(code.size() + 1)));
    code.push_back(0xF4);
    return code;
}

void RunCase(const Case& c, Mode mode, bool down, uint32_t wait, uint32_t slice, uint64_t* groups) {
    Twin t(mode, 5, Timing::kPentium);
    PentiumLoopSetUp(t, wait, false, true, 0x1D);
    const uint32_t start = 0x21000 - 0x40;
    const uint32_t top = start + kLead;
    const Bytes code = Program(down);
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
    const uint32_t target = c.top_relative ? top + uint32_t(c.edi) : uint32_t(c.edi);
    t.Each([&](InterpMachine& m) {
        for (uint32_t pass = 0; pass < kPasses; ++pass) {
            const bool here = pass == kAt || (c.every_pass && pass >= 2);
            const uint32_t edi = here ? target : 0x34000 + 0x20 * pass;
            std::memcpy(m.Ram() + kTable + 4 * pass, &edi, 4);
        }
        m.cpu.regs[5] = 0;
    });
    RunPlacedProgramToItsHalt(t, mode, code, start, start + uint32_t(code.size()) - 1, slice, false, false, 0x1D);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    if (c.after != After::kRam) {
        EXPECT_EQ(std::memcmp(devices[0].get(), devices[1].get(), 0x1000), 0) << "the device's page differs";
    }
    if (c.top_relative) {
        // The stores changed the immediates the loop ran from.
        EXPECT_NE(std::memcmp(t.a.Ram() + start, code.data(), code.size()), 0) << "the code was stored into";
    }
    *groups += t.a.cpu.dynarec->pentium_run_store_groups;
}

TEST(DynarecStoreGroups, StoresThroughOneAddressMatchTheInterpreter) {
    for (const Case& c : kCases) {
        for (const Mode mode : {Mode::kFlat32, Mode::kPaged32}) {
            // (The page tables lie past a RAM cut short.)
            if (mode == Mode::kPaged32 && c.after != After::kRam) continue;
            uint64_t groups = 0;
            for (const bool down : {false, true}) {
                for (const uint32_t wait : kWaits) {
                    for (const uint32_t slice : {6u, 300u}) {
                        SCOPED_TRACE(testing::Message() << c.what << (mode == Mode::kPaged32 ? ", paged" : ", flat")
                                                        << (down ? ", stores down" : ", stores up") << ", wait " << wait
                                                        << ", slices up to " << slice);
                        RunCase(c, mode, down, wait, slice, &groups);
                        ASSERT_FALSE(HasFatalFailure());
                    }
                }
            }
            // Paging on, each store keeps its own tests.
            if (mode == Mode::kFlat32 && c.groups) {
                EXPECT_GT(groups, 0u) << c.what << ": no group of stores was made";
            }
            if (mode == Mode::kPaged32) {
                EXPECT_EQ(groups, 0u) << c.what;
            }
        }
    }
}

}  // namespace
