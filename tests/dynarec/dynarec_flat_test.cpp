// Blocks made with paging off take it to stay off: their accesses look at no
// CR0, and their reads of the conventional memory go straight to its host
// memory. Each case runs the same code compiled and interpreted and compares
// the machines slice by slice.

#include <gtest/gtest.h>

#include <cstring>

#include "dynarec_twin.h"

namespace {

const Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                           Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

uint32_t Dword(const InterpMachine& m, uint32_t at) {
    uint32_t v;
    std::memcpy(&v, const_cast<InterpMachine&>(m).Ram() + at, 4);
    return v;
}

// Flat 32-bit code reads linear 30000h (a direct offset and a ModRM form, a
// POP and a RET too) in a loop made with paging off, then turns paging on
// with tables that map 30000h onto 31000h (everything else onto itself) and
// runs the same loop again: the blocks made before must not run it as they
// were made, whichever way they are entered (the run loop, a chained exit,
// a jump back).
TEST(DynarecFlat, BlocksMadeWithPagingOffDoNotRunItOn) {
    // 00: xor edi,edi
    // 02: mov ecx,20            ; again
    // 07: mov eax,[30000h]      ; loop
    // 0C: add ebx,eax
    // 0E: mov edx,[30000h]
    // 14: add ebx,edx
    // 16: mov esp,30004h ; pop eax ; add ebx,eax   (the stack read at 30004h)
    // 1E: mov esp,70000h ; call 40 ; dec ecx ; jnz loop
    // 2B: inc edi ; cmp edi,2 ; je done
    // 31: mov eax,cr0 ; or eax,80000000h ; mov cr0,eax ; jmp again
    // 3E: hlt
    // 40: mov eax,[30008h] ; add ebx,eax ; ret
    const Bytes code = {0x31, 0xFF, 0xB9, 20,   0,    0,    0,    0xA1, 0x00, 0x00, 0x03, 0x00, 0x01, 0xC3, 0x8B,
                        0x15, 0x00, 0x00, 0x03, 0x00, 0x01, 0xD3, 0xBC, 0x04, 0x00, 0x03, 0x00, 0x58, 0x01, 0xC3,
                        0xBC, 0x00, 0x00, 0x07, 0x00, 0xE8, 0x18, 0x00, 0x00, 0x00, 0x49, 0x75, 0xDC, 0x47, 0x83,
                        0xFF, 0x02, 0x74, 0x0D, 0x0F, 0x20, 0xC0, 0x0D, 0x00, 0x00, 0x00, 0x80, 0x0F, 0x22, 0xC0,
                        0xEB, 0xC4, 0xF4, 0x90, 0xA1, 0x08, 0x00, 0x03, 0x00, 0x01, 0xC3, 0xC3};
    for (Timing timing : kTimings) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        Twin t(Mode::kFlat32, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        t.Place(code);
        t.Each([](InterpMachine& m) {
            const uint32_t moved = 0x31000 | 7;
            std::memcpy(m.Ram() + 0x181000 + 0x30 * 4, &moved, 4);
        });
        const uint32_t low = Dword(t.b, 0x30000) + Dword(t.b, 0x30004) + Dword(t.b, 0x30008);
        const uint32_t high = Dword(t.b, 0x31000) + Dword(t.b, 0x31004) + Dword(t.b, 0x31008);
        ASSERT_NE(low, high);
        const uint32_t ebx = t.b.cpu.regs[3];
        t.RunAndCompare(4000, 97);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_EQ(t.a.cpu.regs[3], ebx + 20 * (low + Dword(t.b, 0x30000)) + 20 * (high + Dword(t.b, 0x31000)));
        EXPECT_GT(t.a.cpu.dynarec->block_instructions, 200u) << "the loop ran compiled";
    }
}

// A block made with paging on, linked while paging was off to a block made
// then: with paging on again the patched jump between them leads into a
// block whose reads take paging to be off, and its entry must refuse it.
// The harness turns paging off and on between slices, and EDX steers the
// loop onto the second path once paging is off.
TEST(DynarecFlat, PatchedJumpsIntoFlatBlocksAreRefusedWithPagingOn) {
    // 00: mov ecx,1000000
    // 05: add ebx,1 ; test edx,edx ; jnz 18h     ; loop
    // 0C: mov eax,[30004h] ; add esi,eax ; dec ecx ; jnz loop ; hlt
    // 18: mov eax,[30000h] ; add edi,eax ; dec ecx ; jnz loop ; hlt
    const Bytes code = {0xB9, 0x40, 0x42, 0x0F, 0x00, 0x83, 0xC3, 0x01, 0x85, 0xD2, 0x75, 0x0C,
                        0xA1, 0x04, 0x00, 0x03, 0x00, 0x01, 0xC6, 0x49, 0x75, 0xEF, 0xF4, 0x90,
                        0xA1, 0x00, 0x00, 0x03, 0x00, 0x01, 0xC7, 0x49, 0x75, 0xE3, 0xF4};
    for (Timing timing : kTimings) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        Twin t(Mode::kPaged32, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        t.Place(code);
        const uint32_t start = t.CodeAddress();
        const auto paging = [&](bool on, uint32_t edx) {
            t.Each([&](InterpMachine& m) {
                Cpu& c = m.cpu;
                c.WriteCr0(on ? (c.cr0 | CR0_PG) : (c.cr0 & ~CR0_PG));
                c.UpdateMode();
                c.FlushTlb();
                c.fetch.length = 0;
                c.regs[2] = edx;
            });
        };
        t.Each([](InterpMachine& m) {
            const uint32_t moved = 0x31000 | 7;
            std::memcpy(m.Ram() + 0x181000 + 0x30 * 4, &moved, 4);
            m.cpu.FlushTlb();
        });
        paging(true, 0);
        t.RunAndCompare(20, 97);
        ASSERT_FALSE(HasFatalFailure());
        paging(false, 1);
        t.RunAndCompare(20, 97);
        ASSERT_FALSE(HasFatalFailure());
        const uint32_t edi = t.b.cpu.regs[7];
        paging(true, 1);
        t.RunAndCompare(20, 97);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_NE(t.a.cpu.regs[7], edi) << "the second path ran";
        const DynarecBlock* second = BlockAt(*t.a.cpu.dynarec, start + 0x18);
        ASSERT_NE(second, nullptr);
        EXPECT_FALSE(second->flat) << "made anew for paging on";
        EXPECT_GT(t.a.cpu.dynarec->native_transfers, 0u);
    }
}

// Real-mode data at the edges of the direct reads: words and dwords at the
// last bytes of a page (the interpreter's own, across it), reads of the last
// conventional page and of the video memory above it (through the page
// tables), and writes into the block's own page and the data's, while the
// A20 gate turns between slices (a new bus map with the RAM where it was:
// nothing is flushed).
TEST(DynarecFlat, RealModeReadsAtTheEdgesOfTheDirectRange) {
    // With DS at 9F00h (the last conventional page at offset 0):
    // 00: mov cx,30 ; loop:
    // 03: mov ax,[0FFFh] (across into A0000h) ; add bx,ax
    // 08: mov eax,[0FFDh] (across too) ; add esi,eax
    // 0F: mov ax,[0FFEh] (the page's last word) ; add bx,ax
    // 14: mov ax,[10FEh] (A00FEh, above the direct range) ; add bx,ax
    // 19: mov [0FF0h],bx ; add di,[0FF0h]
    // 21: dec cx ; jnz loop ; hlt
    const Bytes code = {0xB9, 30,   0,    0xA1, 0xFF, 0x0F, 0x01, 0xC3, 0x66, 0xA1, 0xFD, 0x0F, 0x66,
                        0x01, 0xC6, 0xA1, 0xFE, 0x0F, 0x01, 0xC3, 0xA1, 0xFE, 0x10, 0x01, 0xC3, 0x89,
                        0x1E, 0xF0, 0x0F, 0x03, 0x3E, 0xF0, 0x0F, 0x49, 0x75, 0xDF, 0xF4};
    for (Timing timing : kTimings) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        t.Place(code);
        t.Each([](InterpMachine& m) {
            m.cpu.seg[SEG_DS].selector = 0x9F00;
            m.cpu.seg[SEG_DS].base = 0x9F000;
            m.cpu.OnSegmentChanged(m.cpu.seg[SEG_DS]);
            for (uint32_t i = 0x9F000; i < 0xA2000; ++i) m.Ram()[i] = uint8_t(i * 7 + (i >> 8));
        });
        const uint32_t start = t.CodeAddress();
        for (int round = 0; round < 40 && !t.b.cpu.halted; ++round) {
            t.RunAndCompare(1, 61 + round * 13);
            ASSERT_FALSE(HasFatalFailure());
            const bool open = round % 2 == 0;
            t.Each([&](InterpMachine& m) { m.bus.SetA20(open); });
        }
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_EQ(t.a.cpu.dynarec->flushes, 0u) << "the RAM stayed where the blocks read it";
        EXPECT_GT(t.a.cpu.dynarec->block_instructions, 20u) << "the loop ran compiled";
        const DynarecBlock* b = BlockAt(*t.a.cpu.dynarec, start + 0x0C);
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(b->flat && b->direct) << "made to read the RAM directly";
    }
}

// A subroutine placed so that its code runs into the next page, `before`
// bytes of it in the last bytes of the first page: the instructions there
// run compiled up to the page's end, the block closed by the one that
// crosses it if one does (its bytes on the next page checked before it), and
// a block starts again on the next page after it; in the Pentium and 486
// loops the block goes on there, at most up to the RET. Both machines must agree
// slice by slice in every run loop.
TEST(DynarecFlat, CodeAtThePageEndRunsCompiledUpToIt) {
    // f: mov ebx,eax ; shl ebx,13 ; xor eax,ebx ; mov ebx,eax ; shr ebx,17 ;
    //    xor eax,ebx ; mov edx,12345678h ; add eax,edx ; ret
    const Bytes f = {0x89, 0xC3, 0xC1, 0xE3, 0x0D, 0x31, 0xD8, 0x89, 0xC3, 0xC1, 0xEB,
                     0x11, 0x31, 0xD8, 0xBA, 0x78, 0x56, 0x34, 0x12, 0x01, 0xD0, 0xC3};
    struct Case {
        uint32_t before;    // bytes of f in the first page
        uint32_t crossing;  // bytes on the next page of the instruction that crosses, if one does
    } const cases[] = {{7, 0}, {5, 0}, {4, 1}, {2, 0}, {1, 1}, {16, 3}, {9, 0}};
    for (Timing timing : kTimings) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", " << c.before << " bytes before the end");
            Twin t(Mode::kFlat32, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            const uint32_t start = t.CodeAddress();
            const uint32_t at = ((start + 0x2000) & ~0xFFFu) - c.before;
            // mov ecx,300 ; call f ; add esi,eax ; dec ecx ; jnz call ; hlt
            const uint32_t rel = at - (start + 10);
            const Bytes code = {0xB9,
                                0x2C,
                                0x01,
                                0x00,
                                0x00,
                                0xE8,
                                uint8_t(rel),
                                uint8_t(rel >> 8),
                                uint8_t(rel >> 16),
                                uint8_t(rel >> 24),
                                0x01,
                                0xC6,
                                0x49,
                                0x75,
                                0xF6,
                                0xF4};
            t.Place(code);
            t.Place(f, at);
            t.placed = code;
            t.RunAndCompare(3000, 53);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            const DynarecBlock* tail = BlockAt(*t.a.cpu.dynarec, at);
            ASSERT_NE(tail, nullptr);
            EXPECT_EQ(tail->status, Dynarec::kCompiled);
            EXPECT_EQ(tail->length, c.before) << "the block ends at the page's end";
            // (The Pentium and 486 loops' goes on there with the forms the
            // decoded-instruction cache held when it was made, at most up to
            // the RET.)
            const uint32_t on_next = tail->crossing;
            const bool goes_on = timing == Timing::kPentium || FamilyOf(timing) == 4;
            if (goes_on) {
                // (Not after a shift across the end: only a cached form.)
                EXPECT_GE(on_next, c.crossing);
                if (c.crossing == 0) {
                    EXPECT_GT(on_next, 0u) << "goes on past the page's end";
                }
                EXPECT_LE(on_next, uint32_t(f.size()) - 1 - c.before) << "the RET ends it";
            } else {
                EXPECT_EQ(on_next, c.crossing) << "closed by the instruction across it";
            }
            const DynarecBlock* next = BlockAt(*t.a.cpu.dynarec, at + c.before + on_next);
            ASSERT_NE(next, nullptr) << "a block starts on the next page";
            // (In the Pentium loop that may be the RET's, too short a block.)
            if (!goes_on) {
                EXPECT_EQ(next->status, Dynarec::kCompiled);
            }
        }
    }
}

}  // namespace
