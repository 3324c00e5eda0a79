// Forms of two data accesses charged in the 486 loops from their own facts
// in place of the whole accounting: LES and LDS that blocks load in line
// outside protected mode (the count by mode, the offset's and the
// selector's reads), PUSH of memory and POP to memory (the operand and the
// stack's slot), each with the interlock on the address register, the
// misaligned accesses' cycles and the code fetch. Every case stays in step
// with the interpreter in short and long slices, cycles, waits and all.

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "dynarec_twin.h"

namespace {

// The blocks' entries that hold the facts of a form of two accesses (a far
// pointer's two reads, a push's or a pop's operand and slot).
int TwoAccessFactsEntries(const Dynarec& d) {
    return CountCompiledEntries(d, [](const DecodeCacheEntry&, const DecodeTimingFacts& f) {
        return f.kind == 2 && (f.access_class == 24 || f.access_class == 6 || f.access_class == 7);
    });
}

struct TwoAccessCase {
    const char* what;
    Bytes body;  // the loop's body; CX counts its passes
    std::function<void(InterpMachine&)> setup;
    // Read through the segment register it loads: the fully timed loops'
    // blocks leave such a load to the ordinary dispatch.
    bool through_loaded = false;
    bool v86 = false;
    Mode mode = Mode::kReal;
};

// A far pointer offset:selector at linear.
void PutPointer(InterpMachine& m, uint32_t linear, uint16_t offset, uint16_t selector) {
    m.Poke16(linear, offset);
    m.Poke16(linear + 2, selector);
}

TEST(DynarecTwoAccess, FormsChargedFromTheirFactsMatchTheInterpreter) {
    // Real mode: DS, ES, FS and GS at 20000h, SS at 30000h (SP FFF0h), CS
    // at 10000h; BX 100h, BP 400h, SI 200h, DI 300h. The flat modes: EBX
    // 40100h, EBP 40400h, ESP 70000h. The video page at 40000h is priced
    // apart from the DRAM around it.
    const TwoAccessCase cases[] = {
        {"aligned through DS, then through the ES it loaded (a counted prefix)",
         {0x1E,              // push ds
          0xC4, 0x3C,        // les di,[si]
          0x26, 0xC5, 0x1D,  // lds bx,es:[di]
          0x1F},             // pop ds
         [](InterpMachine& m) {
             PutPointer(m, 0x20200, 0x0040, 0x2100);
             PutPointer(m, 0x21040, 0x1234, 0x2200);
         }},
        {"odd pointer through DS, read where the DS it loads points (the video page)",
         {0x1E,              // push ds
          0xBE, 0x00, 0x02,  // mov si,200h
          0xC5, 0x74, 0x01,  // lds si,[si+1]
          0x1F},             // pop ds
         [](InterpMachine& m) { PutPointer(m, 0x20201, 0x5678, 0x4000); },
         true},
        {"through SS:BP just written (the interlock)",
         {0x45,              // inc bp
          0x4D,              // dec bp
          0xC4, 0x5E, 0x00,  // les bx,[bp+0]
          0x06,              // push es
          0x1F},             // pop ds
         [](InterpMachine& m) { PutPointer(m, 0x30400, 0x0010, 0x2000); }},
        {"at FFFEh, its selector wrapping to offset 0 (on another DRAM row)",
         {0xC4, 0x06, 0xFE, 0xFF},  // les ax,[0FFFEh]
         [](InterpMachine& m) {
             m.Poke16(0x2FFFE, 0x0002);
             m.Poke16(0x20000, 0x3F00);
         }},
        {"a 32-bit address",
         {0x67, 0xC4, 0x3E},  // les di,[esi]
         [](InterpMachine& m) { PutPointer(m, 0x20200, 0x0300, 0x2000); }},
        {"its selector on the video page, read through the ES it loads",
         {0x06,                          // push es
          0x26, 0xC4, 0x1E, 0xFE, 0x00,  // les bx,es:[0FEh]
          0x07},                         // pop es
         [](InterpMachine& m) {
             m.cpu.LoadSegmentReal(SEG_ES, 0x3FF0);
             PutPointer(m, 0x3FFFE, 0x0100, 0x2400);
         },
         true},
        {"odd and split by the page's end, its selector on the video page",
         {0xC4, 0x1E, 0xFD, 0x00},  // les bx,[0FDh]
         [](InterpMachine& m) {
             m.cpu.LoadSegmentReal(SEG_DS, 0x3FF0);
             PutPointer(m, 0x3FFFD, 0x0100, 0x2400);
         }},
        {"virtual-8086 mode",
         {0x1E,        // push ds
          0xC4, 0x3C,  // les di,[si]
          0xC5, 0x37,  // lds si,[bx]
          0x1F},       // pop ds
         [](InterpMachine& m) {
             PutPointer(m, 0x20200, 0x0301, 0x2000);
             PutPointer(m, 0x20100, 0x0200, 0x2000);
         },
         false,
         true},
        {"PUSH and POP of words through DS",
         {0xFF, 0x37,         // push [bx]
          0x8F, 0x47, 0x02},  // pop [bx+2]
         [](InterpMachine&) {}},
        {"PUSH and POP of odd words on an odd stack",
         {0xFF, 0x74, 0x01,   // push [si+1]
          0x8F, 0x44, 0x03},  // pop [si+3]
         [](InterpMachine& m) { m.cpu.regs[4] = 0xFFF1; }},
        {"PUSH and POP of dwords, one misaligned",
         {0x66, 0xFF, 0x36, 0x00, 0x02,   // push dword [200h]
          0x66, 0x8F, 0x06, 0x06, 0x02},  // pop dword [206h]
         [](InterpMachine&) {}},
        {"PUSH through SS:BP just written (the interlock), POP through ES:",
         {0x45,               // inc bp
          0x4D,               // dec bp
          0xFF, 0x76, 0x00,   // push [bp+0]
          0x26, 0x8F, 0x05},  // pop es:[di]
         [](InterpMachine&) {}},
        {"the stack's slot on the video page",
         {0xFF, 0x37,         // push [bx]
          0x8F, 0x47, 0x04},  // pop [bx+4]
         [](InterpMachine& m) {
             m.cpu.LoadSegmentReal(SEG_SS, 0x3FFF);
             m.cpu.regs[4] = 0x0020;
         }},
        {"the operand on the video page",
         {0xFF, 0x37,         // push [bx]
          0x8F, 0x47, 0x02},  // pop [bx+2]
         [](InterpMachine& m) { m.cpu.LoadSegmentReal(SEG_DS, 0x4000); }},
        {"PUSH and POP in virtual-8086 mode",
         {0xFF, 0x37,         // push [bx]
          0x8F, 0x47, 0x02},  // pop [bx+2]
         [](InterpMachine&) {},
         false,
         true},
        {"PUSH and POP of dwords, flat 32-bit (the operand on the video page)",
         {0xFF, 0x33,         // push dword [ebx]
          0x8F, 0x43, 0x06},  // pop dword [ebx+6]
         [](InterpMachine&) {},
         false,
         false,
         Mode::kFlat32},
        {"PUSH and POP with paging",
         {0xFF, 0x75, 0x00,   // push dword [ebp+0]
          0x8F, 0x45, 0x04},  // pop dword [ebp+4]
         [](InterpMachine&) {},
         false,
         false,
         Mode::kPaged32},
    };
    for (const TwoAccessCase& c : cases) {
        RunOn486Loops(
            c.what, c.mode,
            [&](Twin& t) {
                t.Each([&](InterpMachine& m) {
                    if (c.v86) m.SetV86Mode(3);
                });
                t.Place(CountedLoopOf(c.body, 40, c.v86, Is32(c.mode)));
                t.Each(c.setup);
            },
            [&](Twin& t, Timing timing) {
                EXPECT_EQ(t.b.cpu.regs[1] & 0xFFFF, 0u) << "the loop ran to its end";
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 100u) << "the loop ran compiled";
                if (timing == Timing::kCycles486 || !c.through_loaded) {
                    EXPECT_GT(TwoAccessFactsEntries(*t.a.cpu.dynarec), 0) << "none charged from its facts";
                }
            });
        if (HasFatalFailure()) return;
    }
}

// The same forms as the DOS kernel runs them, charged by the blocks' own
// code (no call) where the facts price them: through BP frames and segment
// overrides, far pointers in the HMA at FFFF:xxxx with the A20 gate open and
// closed, at the last offset a pointer fits below 64 KB, a #GP at an
// offset's end (its handler moves the address back), a 16-bit stack whose
// ESP has a high word the slot must ignore, and interrupts taken between
// slices; on the 486 loops and, as a control, the 386 buses. Real mode as
// above.
struct InLineCase {
    const char* what;
    Bytes body;
    std::function<void(InterpMachine&)> setup;
};

TEST(DynarecTwoAccess, FormsChargedInLineMatchTheInterpreter) {
    const auto hma = [](bool a20) {
        return [a20](InterpMachine& m) {
            m.bus.SetA20(a20);
            m.cpu.LoadSegmentReal(SEG_DS, 0xFFFF);
            // DS:210h is 100200h with the gate open, 200h with it closed.
            PutPointer(m, 0x100200, 0x0300, 0x2000);
            PutPointer(m, 0x000200, 0x0340, 0x2100);
        };
    };
    const Bytes hma_body = {0xC4, 0x7C, 0x10,   // les di,[si+10h]
                            0xFF, 0x74, 0x10,   // push [si+10h]
                            0x8F, 0x44, 0x14,   // pop [si+14h]
                            0x26, 0x03, 0x05};  // add ax,es:[di]
    const InLineCase cases[] = {
        {"a BP frame's far pointers, one loading DS",
         {0x1E,              // push ds
          0xC4, 0x5E, 0x04,  // les bx,[bp+4]
          0xC5, 0x76, 0x08,  // lds si,[bp+8]
          0x26, 0x8B, 0x07,  // mov ax,es:[bx]
          0x03, 0x04,        // add ax,[si]
          0x1F},             // pop ds
         [](InterpMachine& m) {
             PutPointer(m, 0x30404, 0x0100, 0x2000);
             PutPointer(m, 0x30408, 0x0200, 0x2100);
         }},
        {"an odd BP frame's pointer (both halves misaligned)",
         {0xC4, 0x7E, 0x01,   // les di,[bp+1]
          0x26, 0x01, 0x05},  // add es:[di],ax
         [](InterpMachine& m) { PutPointer(m, 0x30401, 0x0300, 0x2000); }},
        {"at FFFCh, the last offset whose selector is below 64 KB",
         {0xC4, 0x06, 0xFC, 0xFF,  // les ax,[0FFFCh]
          0x8C, 0xC2},             // mov dx,es
         [](InterpMachine& m) { PutPointer(m, 0x2FFFC, 0x1111, 0x2222); }},
        {"at FFFEh, its selector wrapping to the segment's start on the video page",
         {0xC4, 0x06, 0xFE, 0xFF,  // les ax,[0FFFEh]
          0x8C, 0xC2},             // mov dx,es
         [](InterpMachine& m) {
             // DS at 40FF0h: FFFEh is 50FEEh on DRAM, offset 0 on the video page.
             m.cpu.LoadSegmentReal(SEG_DS, 0x40FF);
             m.Poke16(0x50FEE, 0x1111);
             m.Poke16(0x40FF0, 0x2222);
         }},
        {"a pointer at FFFDh, its selector past the segment's end (#GP)",
         {0xBB, 0xFD, 0xFF,  // mov bx,0FFFDh
          0xC4, 0x3F},       // les di,[bx]
         [](InterpMachine& m) { PutPointer(m, 0x20100, 0x0300, 0x2000); }},
        {"a push of the word at FFFFh (#GP)",
         {0xBB, 0xFF, 0xFF,  // mov bx,0FFFFh
          0xFF, 0x37,        // push [bx]
          0x58},             // pop ax
         [](InterpMachine&) {}},
        {"in the HMA with the A20 gate open", hma_body, hma(true)},
        {"at FFFF:xxxx with the A20 gate closed", hma_body, hma(false)},
        {"PUSH and POP through an override and a BP frame",
         {0x26, 0xFF, 0x30,               // push es:[bx+si]
          0x8F, 0x03,                     // pop [bp+di]
          0x36, 0xFF, 0x76, 0x02,         // push ss:[bp+2]
          0x2E, 0x8F, 0x06, 0x00, 0x05},  // pop cs:[500h]
         [](InterpMachine&) {}},
        {"a 16-bit stack whose ESP has a high word (the slot on DRAM, ESP+10000h on the video page)",
         {0xFF, 0x37,               // push [bx]
          0x8F, 0x47, 0x02,         // pop [bx+2]
          0x66, 0xFF, 0x37,         // push dword [bx]
          0x66, 0x8F, 0x47, 0x06},  // pop dword [bx+6]
         [](InterpMachine& m) { m.cpu.regs[4] = 0x00010020; }},
        {"the same with the slot on the video page (ESP+10000h on DRAM)",
         {0xFF, 0x37,         // push [bx]
          0x8F, 0x47, 0x02},  // pop [bx+2]
         [](InterpMachine& m) {
             m.cpu.LoadSegmentReal(SEG_SS, 0x3FFF);
             m.cpu.regs[4] = 0x00010020;
         }},
    };
    struct Loop {
        Timing timing;
        bool sx;
    };
    constexpr Loop kLoops[] = {{Timing::kCycles486, false},
                               {Timing::kFull486, false},
                               {Timing::kFull486Cached, false},
                               {Timing::kBus386, false},
                               {Timing::kBus386, true}};
    for (const InLineCase& c : cases) {
        for (const Loop& loop : kLoops) {
            for (const uint32_t slice : {6u, 300u}) {
                for (const bool interrupts : {false, true}) {
                    SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(loop.timing)
                                                    << (loop.sx ? " (SX)" : "") << ", slices up to " << slice
                                                    << " cycles" << (interrupts ? ", interrupts between them" : ""));
                    Twin t(Mode::kReal, FamilyOf(loop.timing), loop.timing);
                    if (loop.sx) Use386Sx(t);
                    t.Place(CountedLoopOf(c.body, 40, false));
                    t.Each(c.setup);
                    // (#GP: BX back to 100h.)
                    RealHandler(t, 13, {0xBB, 0x00, 0x01});
                    if (interrupts) {
                        // (The handler's INC BP moves the frame: both
                        // machines alike.)
                        CountingInterruptHandler(t, false, 8);
                        t.Each([](InterpMachine& m) { m.cpu.eflags |= EFLAGS_IF; });
                        RunTakingInterrupts(t, slice, 8);
                    } else {
                        t.RunAndCompare(slice == 6 ? 4000 : 400, slice);
                    }
                    ASSERT_FALSE(HasFatalFailure());
                    EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                    EXPECT_GT(t.a.cpu.dynarec->block_instructions, 100u) << "the loop ran compiled";
                    // (Without the cache every fetch from DRAM is priced by
                    // its bytes, which no charge in line takes.)
                    if (loop.timing == Timing::kCycles486 || loop.timing == Timing::kFull486Cached) {
                        EXPECT_GT(t.a.cpu.dynarec->two_access_charges_in_line, 0u) << "none charged in line";
                    }
                }
            }
        }
    }
}

}  // namespace
