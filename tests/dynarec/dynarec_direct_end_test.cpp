// Loads and stores of registers and memory at the end of the RAM a flat
// block reaches straight, compiled and interpreted in step on every run
// loop. The RAM stops at 60000h, the end of the plain RAM too, and a
// device's page (video memory, or ROM that drops writes) follows it from a
// buffer of its own, while the RAM array's bytes behind it hold others; or
// the RAM goes on and the page before 60000h is video memory, so that the
// 486 runs' checks find pages of RAM past the plain RAM. A word or dword
// whose first byte lies below the end but not its last one, an access the
// 486 runs' check found below it, one past it, a 16-bit offset that wraps
// at its segment's end and one past a segment's limit each take their own
// way.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "dynarec_twin.h"

namespace {

constexpr uint32_t kRamEnd = 0x60000;

// CX passes of loads, stores and read-modify-writes of bytes, words and
// dwords at BX plus 0Ch-0Fh, BX one byte further each pass, ended by HLT:
// each access lies below the end on the first passes, across it on some
// and past it on the rest. In 32-bit code:
//   mov eax,[ebx+0Fh] ; add edx,eax      mov ax,[ebx+0Fh] ; add edx,eax
//   mov esi,[ebx+0Dh] ; xor edx,esi      movzx eax,word [ebx+0Fh] ; add edx,eax
//   mov al,[ebx+0Fh] ; add dl,al         mov [ebx+0Dh],edx
//   mov [ebx+0Fh],dx                     add [ebx+0Eh],edx
//   sub [ebx+0Fh],dl                     rol edx,5
//   cmp [ebx+0Ch],edx ; adc edx,0        mov [ebx+0Ch],edx
//   movsx eax,byte [ebx+0Fh] ; add edx,eax
//   inc ebx ; dec ecx ; jnz top ; hlt
// and in 16-bit code the same on words in place of dwords (the MOVSX
// left out).
Bytes EdgeLoop(bool is32) {
    Bytes code = is32 ? Bytes{0x8B, 0x43, 0x0F, 0x01, 0xC2, 0x66, 0x8B, 0x43, 0x0F, 0x01, 0xC2, 0x8B, 0x73, 0x0D, 0x31,
                              0xF2, 0x0F, 0xB7, 0x43, 0x0F, 0x01, 0xC2, 0x8A, 0x43, 0x0F, 0x00, 0xC2, 0x89, 0x53, 0x0D,
                              0x66, 0x89, 0x53, 0x0F, 0x01, 0x53, 0x0E, 0x28, 0x53, 0x0F, 0xC1, 0xC2, 0x05, 0x39, 0x53,
                              0x0C, 0x83, 0xD2, 0x00, 0x89, 0x53, 0x0C, 0x0F, 0xBE, 0x43, 0x0F, 0x01, 0xC2, 0x43, 0x49}
                      : Bytes{0x8B, 0x47, 0x0F, 0x01, 0xC2, 0x8B, 0x77, 0x0D, 0x31, 0xF2, 0x0F, 0xB6, 0x47, 0x0F, 0x01,
                              0xC2, 0x8A, 0x47, 0x0F, 0x00, 0xC2, 0x89, 0x57, 0x0D, 0x01, 0x57, 0x0E, 0x28, 0x57, 0x0F,
                              0xC1, 0xC2, 0x05, 0x39, 0x57, 0x0C, 0x83, 0xD2, 0x00, 0x89, 0x57, 0x0C, 0x43, 0x49};
    code.push_back(0x75);
    code.push_back(uint8_t(-int(code.size() + 1)));
    code.push_back(0xF4);
    return code;
}

struct KindCase {
    const char* what;
    int32_t region;  // the other page's (-1: RAM goes on, the page before the end made video memory)
    uint8_t kind;
    bool writable;
};
const KindCase kKinds[] = {
    {"a device's memory after the end", kRegionVideoWindow, PAGE_KIND_VIDEO, true},
    {"ROM after the end", kRegionSystemBios, PAGE_KIND_ROM, false},
    // (the plain RAM then ends a page before the end, the RAM reached
    // straight going on past it: a run's check finds the RAM after the
    // end priced by its kind, and its access goes to the tables)
    {"RAM after the end, video memory before it", -1, PAGE_KIND_VIDEO, true},
};

struct Walk {
    const char* what;
    Mode mode;
    uint16_t ds;        // real mode's data segment, or 16-bit protected mode's selector
    uint32_t start;     // BX at the first pass
    uint32_t compiled;  // instructions at least run compiled
};
const Walk kWalks[] = {
    {"32-bit, across the end", Mode::kFlat32, 0, kRamEnd - 0x30, 300},
    {"real mode, across the end", Mode::kReal, 0x5800, 0x7FD0, 300},
    // (the segment's last bytes below the end or on the other page: its
    // offsets wrap at 10000h, and an access across its end faults, #GP's
    // handler moving BX on)
    {"real mode, across the segment's end below the end", Mode::kReal, 0x5000, 0xFFD0, 300},
    {"real mode, across the segment's end on the other page", Mode::kReal, 0x5008, 0xFFD0, 300},
    // (a segment of FFFh bytes past the end: #GP past its limit, which an
    // aligned word crosses, ends the program)
    {"16-bit protected mode, across a segment's limit past the end", Mode::kProtected16, 0x28, 0x0FD0, 0},
};

// The bus of RAM up to kRamEnd and the other page after it, the page kinds
// plain RAM up to there; the loop placed, BX and CX set.
void SetUpEdge(Twin& t, const KindCase& k, const Walk& w, std::vector<std::unique_ptr<uint8_t[]>>& devices) {
    devices.clear();
    for (uint32_t page = 0; page <= (kRamEnd >> 12); ++page) t.kinds[page] = PAGE_KIND_DRAM;
    t.kinds[(kRamEnd >> 12) - (k.region < 0 ? 1 : 0)] = k.kind;
    Bytes code = EdgeLoop(Is32(w.mode));
    if (w.mode == Mode::kProtected16) code.insert(code.begin(), {0x8E, 0xDD});  // mov ds,bp (before the loop)
    t.Place(code);
    t.Each([&](InterpMachine& m) {
        if (w.mode == Mode::kReal) m.cpu.LoadRealModeSegment(SEG_DS, w.ds);
        if (w.mode == Mode::kProtected16) {
            PutLimitCutTables(m);
            PutDescriptor(m, 0x8000 + w.ds, kRamEnd, 0x0FFE, 0x93, 0);
            m.cpu.regs[5] = w.ds;
        }
        m.cpu.regs[1] = 0x50;
        m.cpu.regs[3] = w.start;
        if (k.region < 0) return;
        devices.emplace_back(new uint8_t[0x1000]);
        EndRamAtAnotherPage(m, kRamEnd, k.region, devices.back().get(), k.writable);
    });
    if (k.region < 0) {
        MapPageKind(t, 0x40, PAGE_KIND_DRAM);
        MapPageKind(t, (kRamEnd >> 12) - 1, k.kind);
    }
    if (w.mode == Mode::kReal) RealHandler(t, 13, {0x83, 0xC3, 0x04});  // add bx,4 ; iret
}

TEST(DynarecDirectEnd, AccessesAtTheEndOfTheDirectRamMatchTheInterpreter) {
    uint64_t kept = 0;
    for (const KindCase& k : kKinds) {
        for (const Walk& w : kWalks) {
            for (const Timing timing : kAlongJumpLoops) {
                for (const uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message() << k.what << ", " << w.what << ", loop " << int(timing)
                                                    << ", slices up to " << slice << " cycles");
                    std::vector<std::unique_ptr<uint8_t[]>> devices;
                    Twin t(w.mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                    SetUpEdge(t, k, w, devices);
                    ASSERT_FALSE(HasFatalFailure());
                    ASSERT_NE(t.a.cpu.dynarec, nullptr);
                    t.RunAndCompare(slice == 6 ? 4000 : 400, slice);
                    ASSERT_FALSE(HasFatalFailure());
                    EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                    EXPECT_GE(t.a.cpu.dynarec->block_instructions, w.compiled) << "the loop ran compiled";
                    if (k.region >= 0) {
                        ASSERT_EQ(devices.size(), 2u);
                        EXPECT_EQ(std::memcmp(devices[0].get(), devices[1].get(), 0x1000), 0)
                            << "the other page differs";
                    }
                    EXPECT_EQ(std::memcmp(t.a.Ram() + kRamEnd, t.b.Ram() + kRamEnd, 0x1000), 0)
                        << "the array's bytes behind the other page differ";
                    if (timing == Timing::kFull486 || timing == Timing::kFull486Cached)
                        kept += t.a.cpu.dynarec->timed_run_operands_kept;
                }
            }
        }
    }
    EXPECT_GT(kept, 0u) << "no access took the operand its run's check kept";
}

}  // namespace
