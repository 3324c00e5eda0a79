// The code-fetch charge of compiled code with paging on: when the
// translation cache has lost the code's page, the charge walks the page
// tables as the interpreter's does, so a guest that remaps its running code
// page (same bytes, another physical page, no INVLPG) is charged for the
// page it now runs from: other cache lines, another DRAM row.

#include <gtest/gtest.h>

#include <cstring>

#include "dynarec_twin.h"

namespace {

TEST(DynarecCharge, CodePageRemappedUnderARunningBlockIsChargedFromItsNewPage) {
    struct Case {
        const char* what;
        Timing timing;
        int family;
    };
    const Case cases[] = {
        {"486 fully timed with its cache", Timing::kFull486Cached, 4},
        {"486 fully timed", Timing::kFull486, 4},
        {"386 bus timing", Timing::kBus386, 3},
    };
    // The loop rewrites the table entry of its own page (0x20) to point at
    // 0x20000 and 0x30000 in turn (both hold the loop), then reads linear
    // 0x220000, whose translation-cache slot is the code page's.
    const Bytes code = {0x89, 0x03,  // mov [ebx], eax
                        0x8B, 0x16,  // mov edx, [esi]
                        0x31, 0xC8,  // xor eax, ecx
                        0x01, 0xD5,  // add ebp, edx
                        0x4F,        // dec edi
                        0x75, 0xF5,  // jnz back to the start
                        0xF4};       // hlt
    for (const Case& c : cases) {
        for (const uint32_t slice : {5u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices up to " << slice << " cycles");
            Twin t(Mode::kPaged32, c.family, c.timing);
            t.Place(code, 0x30000);
            t.Place(code);
            t.Each([](InterpMachine& m) {
                const uint32_t data_pte = 0x50000 | 7;
                std::memcpy(m.Ram() + 0x181000 + 0x220 * 4, &data_pte, 4);
                Cpu& cpu = m.cpu;
                cpu.regs[0] = 0x30007;              // the other page first
                cpu.regs[1] = 0x30007 ^ 0x20007;    // toggles between the two
                cpu.regs[3] = 0x181000 + 0x20 * 4;  // the code page's table entry
                cpu.regs[6] = 0x220000;
                cpu.regs[7] = 300;
            });
            t.RunAndCompare(slice == 5 ? 4000 : 200, slice);
            if (HasFatalFailure()) return;
            EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 500u) << "the loop ran compiled";
        }
    }
}

// Register forms charged in the block itself: an address formed from a
// register the instruction before wrote costs the 486 a cycle, and
// instructions straddling a cache line check both lines.
TEST(DynarecCharge, InlineChargesCountInterlocksAndEveryCodeLine) {
    struct Case {
        const char* what;
        Mode mode;
        Timing timing;
    };
    const Case cases[] = {
        {"flat 32-bit, 486 fully timed with its cache", Mode::kFlat32, Timing::kFull486Cached},
        {"real mode, 486 fully timed with its cache", Mode::kReal, Timing::kFull486Cached},
        {"real mode, 486 cycle tables", Mode::kReal, Timing::kCycles486},
    };
    // Each LEA forms its address from the register the instruction before
    // wrote (BX after INC BX, EAX after the LEA into EAX); the 3-byte forms
    // cross the 16-byte lines here and there.
    Bytes code = {0x90, 0x43};  // nop; inc bx / ebx
    for (int i = 0; i < 5; ++i)
        code.insert(code.end(), {0x8D, 0x47, 0x08,      // lea ax, [bx+8] / eax, [edi+8]
                                 0x8D, 0x70, 0x01});    // lea si, [bx+si+1] / esi, [eax+1]
    code.insert(code.end(), {0x49, 0x75, 0xDE, 0xF4});  // dec cx / ecx; jnz to the inc; hlt
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Twin t(c.mode, 4, c.timing);
        t.Place(code);
        t.Each([](InterpMachine& m) { m.cpu.regs[1] = 200; });
        t.RunAndCompare(3000, 6);
        if (HasFatalFailure()) return;
        EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
        EXPECT_GT(t.a.cpu.dynarec->block_instructions, 500u) << "the loop ran compiled";
    }
}

}  // namespace
