// Misaligned words and dwords whose bytes lie on two pages, read and
// written by 486 runs, compiled and interpreted in step. The test machine's
// RAM is one host array, so an access that wrongly took its bytes in one
// piece from the first page's host address would still find the right
// bytes where the next page is the array's next page. Here the second page
// comes from elsewhere: with paging on, a linear page mapped to a physical
// page far from the one before it; with paging off, a page of another kind
// (a device's own memory) right after the end of RAM, whose host bytes
// are not those that follow RAM's last page in the array.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "../interp/interp_machine.h"
#include "../interp/loop_timing.h"
#include "cpu/dynarec/dynarec.h"
#include "cpu/timing/timing_tables.h"
#include "dynarec_twin.h"

namespace {

// ECX passes of (32-bit code), EBX one byte further each pass from 30h
// below a page's end, so that each access lies before the end on some
// passes, across it on others (misaligned either way: most of its bytes on
// the first page or on the second) and after it on the rest:
//   mov eax,[ebx+0Fh] ; add edx,eax      dword: 1 byte here, 3 there
//   mov ax,[ebx+0Fh] ; add edx,eax       word across
//   mov esi,[ebx+0Dh] ; xor edx,esi      dword: 3 here, 1 there
//   mov edi,[ebx+0Eh] ; add edx,edi      dword: 2 and 2
//   mov [ebx+0Fh],edx                    the writes the same ways
//   mov [ebx+0Dh],edx
//   mov [ebx+0Fh],dx
//   add [ebx+0Eh],edx                    read-modify-write across
//   rol edx,5
//   mov eax,[ebx+0Ch] ; add edx,eax
//   mov [ebx+0Ch],edx
//   mov ax,[ebx+0Eh] ; add edx,eax
//   inc ebx ; dec ecx ; jnz top ; hlt
// Where EBX+0Ch is FFCh the dword there is aligned and on one page; where
// EBX+0Eh is FFEh the dword there crosses.
Bytes CrossingLoop() {
    Bytes code = {0x8B, 0x43, 0x0F, 0x01, 0xC2, 0x66, 0x8B, 0x43, 0x0F, 0x01, 0xC2, 0x8B, 0x73, 0x0D,
                  0x31, 0xF2, 0x8B, 0x7B, 0x0E, 0x01, 0xFA, 0x89, 0x53, 0x0F, 0x89, 0x53, 0x0D, 0x66,
                  0x89, 0x53, 0x0F, 0x01, 0x53, 0x0E, 0xC1, 0xC2, 0x05, 0x8B, 0x43, 0x0C, 0x01, 0xC2,
                  0x89, 0x53, 0x0C, 0x66, 0x8B, 0x43, 0x0E, 0x01, 0xC2, 0x43, 0x49};
    code.push_back(0x75);
    code.push_back(uint8_t(-int(code.size() + 1)));
    code.push_back(0xF4);
    return code;
}

// Paging on: linear 50000h-51FFFh, the second page mapped to physical
// 93000h, while physical 51000h (the array's next page) holds other bytes.
TEST(DynarecCrossingData, AcrossPagesMappedApart) {
    constexpr uint32_t kPte = 0x181000, kFirst = 0x50000, kSecond = 0x51000, kElsewhere = 0x93000;
    RunOn486Loops(
        "paged, next page mapped apart", Mode::kPaged32,
        [&](Twin& t) {
            t.Place(CrossingLoop());
            t.Each([&](InterpMachine& m) {
                const uint32_t pte = kElsewhere | 7;
                std::memcpy(m.Ram() + kPte + (kSecond >> 12) * 4, &pte, 4);
                m.cpu.FlushTlb();
                FillPattern(m.Ram() + kFirst, 0x1000, 0x11);
                FillPattern(m.Ram() + kSecond, 0x1000, 0x77);
                FillPattern(m.Ram() + kElsewhere, 0x1000, 0xC5);
                m.cpu.regs[1] = 0x60;
                m.cpu.regs[3] = kSecond - 0x30;
            });
        },
        [&](Twin& t, Timing) {
            EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 600u) << "the loop ran compiled";
            // The writes went to the mapped page, the array's next page untouched.
            uint8_t untouched[0x1000];
            FillPattern(untouched, 0x1000, 0x77);
            EXPECT_EQ(std::memcmp(t.a.Ram() + kSecond, untouched, 0x1000), 0);
        });
}

// Paging off: RAM ends at 100000h, and a device's memory (video kind, or
// ROM that drops writes) takes the next page from its own buffer; the RAM
// array's bytes behind it hold something else.
TEST(DynarecCrossingData, FromRamIntoAPageOfAnotherKind) {
    constexpr uint32_t kRamEnd = 0x100000;
    struct KindCase {
        const char* what;
        int32_t region;
        uint8_t kind;
        bool writable;
    } const kinds[] = {
        {"into a device's memory", kRegionVideoWindow, PAGE_KIND_VIDEO, true},
        {"into ROM", kRegionSystemBios, PAGE_KIND_ROM, false},
    };
    for (const KindCase& k : kinds) {
        std::vector<std::unique_ptr<uint8_t[]>> devices;
        uint64_t kept = 0;
        RunOn486Loops(
            k.what, Mode::kFlat32,
            [&](Twin& t) {
                devices.clear();
                t.kinds[kRamEnd >> 12] = k.kind;
                t.Place(CrossingLoop());
                t.Each([&](InterpMachine& m) {
                    devices.emplace_back(new uint8_t[0x1000]);
                    EndRamAtAnotherPage(m, kRamEnd, k.region, devices.back().get(), k.writable);
                    m.cpu.regs[1] = 0x60;
                    m.cpu.regs[3] = kRamEnd - 0x30;
                });
            },
            [&](Twin& t, Timing timing) {
                EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 600u) << "the loop ran compiled";
                ASSERT_EQ(devices.size(), 2u);
                EXPECT_EQ(std::memcmp(devices[0].get(), devices[1].get(), 0x1000), 0) << "the other page differs";
                if (timing != Timing::kCycles486) kept += t.a.cpu.dynarec->timed_run_operands_kept;
            });
        EXPECT_GT(kept, 0u) << k.what << ": no access took the operand its run's check kept";
    }
}

}  // namespace
