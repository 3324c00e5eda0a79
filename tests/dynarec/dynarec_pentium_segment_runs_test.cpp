// Segment loads and stores as compiled C runs them in real mode (POP ES/DS/
// FS, LES, LDS, MOV Sreg from memory, MOV r/m,Sreg, with ES overrides and
// BP-based locals around them, and the CALL and RET that end blocks) inside
// the Pentium loop's straight runs, against the interpreter: slices of 1-6
// cycles and of up to 300, at the memory waits of the three Pentium models,
// with interrupts taken between slices, a fault taken by the interpreter in
// the middle of a run and a store of a selector into the block's own bytes.

#include <gtest/gtest.h>

#include "dynarec_twin.h"

namespace {

struct Body {
    const char* what;
    Mode mode;
    Bytes loop;  // the loop's body, run CX times (ECX in 32-bit code)
    std::function<void(InterpMachine&)> setup;
    bool members;  // whether segment forms join runs
    bool v86 = false;
    Bytes tail = {};  // after the loop's HLT: a routine the body calls
    // The stack in the code's segment, its top at this offset of the body
    // (0: the machines' own stack).
    uint32_t stack_at = 0;
};

// The far pointers and selectors the real-mode bodies load, in the stack
// frame at SS:BP (BP 400h): [bp+2] offset 10h, [bp+4] segment 2345h,
// [bp+6] segment 3456h.
void Frame(InterpMachine& m) {
    m.cpu.regs[5] = 0x400;
    const uint32_t at = m.Linear(SEG_SS, 0x400);
    m.Poke(at + 2, {0x10, 0x00, 0x45, 0x23, 0x56, 0x34});
}

const Body kBodies[] = {
    {"a far pointer's loads between memory forms",
     Mode::kReal,
     {
         0x8C, 0xD8,        // mov ax,ds
         0x8E, 0xC0,        // mov es,ax (its shadow ends a run)
         0x8B, 0x46, 0x00,  // mov ax,[bp+0]
         0x1E,              // push ds
         0x07,              // pop es
         0x26, 0x8B, 0x17,  // mov dx,es:[bx]
         0xC4, 0x7E, 0x02,  // les di,[bp+2]
         0x26, 0x03, 0x05,  // add ax,es:[di]
         0x8E, 0x46, 0x06,  // mov es,[bp+6]
         0x46,              // inc si
         0x8C, 0x46, 0x08,  // mov [bp+8],es
         0x8C, 0xC3,        // mov bx,es
         0xC5, 0x76, 0x02,  // lds si,[bp+2]
         0x03, 0x04,        // add ax,[si]
         0x16,              // push ss
         0x1F,              // pop ds
         0x0F, 0xA0,        // push fs
         0x0F, 0xA1,        // pop fs
     },
     Frame,
     true},
    // The pointer read at offset FFFFh runs past the segment's end: the
    // interpreter takes the fault (its handler moves SI on) after the run's
    // members before it were charged.
    {"a far pointer load that faults",
     Mode::kReal,
     {
         0xBE, 0xFF, 0xFF,  // mov si,0FFFFh
         0x8C, 0xD8,        // mov ax,ds
         0x01, 0xC2,        // add dx,ax
         0xC4, 0x3C,        // les di,[si]
         0x26, 0x8B, 0x05,  // mov ax,es:[di]
         0x8E, 0x46, 0x04,  // mov es,[bp+4]
         0x01, 0xC3,        // add bx,ax
     },
     Frame,
     true},
    // MOV ES:[DI],ES writes ES's selector (1000h, the code's segment) over
    // the immediate of the MOV AX after it, which the block then runs anew.
    {"a selector stored into the block's own bytes",
     Mode::kReal,
     {
         0x8E, 0x46, 0x06,  // mov es,[bp+6] (1000h)
         0x89, 0xC3,        // mov bx,ax
         0x26, 0x8C, 0x05,  // mov es:[di],es
         0xB8, 0x34, 0x12,  // mov ax,1234h
         0x01, 0xC2,        // add dx,ax
     },
     [](InterpMachine& m) {
         Frame(m);
         m.Poke(m.Linear(SEG_SS, 0x406), {0x00, 0x10});
         // DI: the MOV AX's immediate (the loop's body starts at offset 3).
         m.cpu.regs[7] = m.cpu.eip + 3 + 9;
     },
     true},
    // A CALL ending its block and run, into a routine whose RET ends its
    // own: the routine right after the loop's DEC CX ; JNZ ; HLT.
    {"a CALL and a RET ending runs",
     Mode::kReal,
     {
         0x1E,              // push ds
         0x07,              // pop es
         0x26, 0x8B, 0x17,  // mov dx,es:[bx]
         0xE8, 0x04, 0x00,  // call routine
     },
     Frame,
     true,
     false,
     {
         0xC4, 0x7E, 0x02,  // routine: les di,[bp+2]
         0x26, 0x03, 0x05,  // add ax,es:[di]
         0x01, 0xC2,        // add dx,ax
         0xC3,              // ret
     }},
    {"a CALL and a RET ending runs, flat 32-bit",
     Mode::kFlat32,
     {
         0x8C, 0xD8,                    // mov eax,ds
         0x03, 0x13,                    // add edx,[ebx]
         0xE8, 0x04, 0x00, 0x00, 0x00,  // call routine
     },
     [](InterpMachine&) {},
     true,
     false,
     {
         0x8C, 0x43, 0x08,  // routine: mov [ebx+8],es
         0x01, 0xC2,        // add edx,eax
         0xC3,              // ret
     }},
    // PUSH DS writes its selector over the MOV AX's immediate, which the
    // block then runs anew; POP BX takes it back.
    {"a selector pushed into the block's own bytes",
     Mode::kReal,
     {
         0x46,              // inc si
         0x1E,              // push ds
         0x5B,              // pop bx
         0xB8, 0x34, 0x12,  // mov ax,1234h
         0x01, 0xC2,        // add dx,ax
     },
     [](InterpMachine&) {},
     true,
     false,
     {},
     6},
    // In virtual-8086 mode the loads go through their routine inside the run
    // (and the closing HLT faults).
    {"a far pointer's loads in virtual-8086 mode",
     Mode::kReal,
     {
         0x8C, 0xD8,        // mov ax,ds
         0x8E, 0xC0,        // mov es,ax
         0x1E,              // push ds
         0x07,              // pop es
         0xC4, 0x7E, 0x02,  // les di,[bp+2]
         0x26, 0x03, 0x05,  // add ax,es:[di]
         0x8E, 0x46, 0x06,  // mov es,[bp+6]
         0x26, 0x8B, 0x17,  // mov dx,es:[bx]
     },
     [](InterpMachine& m) {
         m.SetV86Mode(3);
         Frame(m);
     },
     true,
     true},
    // Flat 32-bit code: MOV r/m,Sreg joins the runs there too.
    {"selectors moved in flat 32-bit code",
     Mode::kFlat32,
     {
         0x8C, 0x5B, 0x04,  // mov [ebx+4],ds
         0x8C, 0xC0,        // mov eax,es
         0x03, 0x03,        // add eax,[ebx]
         0x01, 0xC2,        // add edx,eax
     },
     [](InterpMachine&) {},
     true},
    {"selectors moved, paging on",
     Mode::kPaged32,
     {
         0x8C, 0x5B, 0x04,  // mov [ebx+4],ds
         0x8C, 0xC0,        // mov eax,es
         0x03, 0x03,        // add eax,[ebx]
         0x01, 0xC2,        // add edx,eax
     },
     [](InterpMachine&) {},
     true},
    // Outside real mode the loads keep their routines: no member.
    {"a load of ES in 16-bit protected mode",
     Mode::kProtected16,
     {
         0x6A, 0x10,  // push 10h (the data segment's selector)
         0x07,        // pop es
         0x01, 0xC2,  // add dx,ax
         0x46,        // inc si
     },
     [](InterpMachine& m) { InstallFaultHandler(m); },
     false},
};

// The Pentium 133's wait per access, and the 166's and 200's by their
// clock ratios (8.8 cycles).
constexpr uint32_t kWaits[] = {0xC0, 0xF0, 0x120};
constexpr uint8_t kVector = 0x1E;

TEST(DynarecPentiumSegmentRuns, CompiledCFormsInRunsMatchTheInterpreter) {
    for (const Body& body : kBodies) {
        const bool is32 = Is32(body.mode);
        uint64_t members = 0;
        for (const uint32_t wait : kWaits) {
            for (const bool interrupts : {false, true}) {
                // (The handler is a real-mode or flat one; an interrupt's
                // frame on a stack in the code would land on the code.)
                if (interrupts && (body.mode == Mode::kProtected16 || body.v86 || body.stack_at)) continue;
                for (const uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message()
                                 << body.what << ", wait " << wait << (interrupts ? ", interrupts" : "")
                                 << ", slices up to " << slice);
                    Twin t(body.mode, 5, Timing::kPentium);
                    t.ta.pentium_memory_wait = t.tb.pentium_memory_wait = wait;
                    if (interrupts) CountingInterruptHandler(t, is32, kVector);
                    if (!is32) RealHandler(t, 13, {0x46});  // the fault's: inc si
                    // [sti] ; mov cx,60 ; top: body ; dec cx ; jnz top ; hlt
                    Bytes code;
                    if (interrupts) code.push_back(0xFB);
                    code.insert(code.end(), {0xB9, 0x3C, 0x00});
                    if (is32) code.insert(code.end(), {0x00, 0x00});
                    const uint32_t top = uint32_t(code.size());
                    code.insert(code.end(), body.loop.begin(), body.loop.end());
                    code.insert(code.end(), {0x49, 0x75});
                    code.push_back(uint8_t(int32_t(top) - int32_t(code.size() + 1)));
                    code.push_back(0xF4);
                    code.insert(code.end(), body.tail.begin(), body.tail.end());
                    t.Each([&](InterpMachine& m) {
                        body.setup(m);
                        if (body.stack_at) {
                            m.cpu.LoadRealModeSegment(SEG_SS, m.cpu.seg[SEG_CS].selector);
                            m.cpu.regs[4] = m.cpu.eip + top + body.stack_at;
                        }
                        // (The store into the code aims past the STI.)
                        if (interrupts && !is32 && m.cpu.regs[7] > m.cpu.eip) ++m.cpu.regs[7];
                    });
                    t.Place(code);
                    if (interrupts) {
                        RunTakingInterrupts(t, slice, kVector);
                    } else {
                        for (int round = 0; round < (body.v86 ? 30 : 400) && !t.b.cpu.halted; ++round) {
                            t.RunAndCompare(slice == 6 ? 100 : 10, slice);
                            ASSERT_FALSE(HasFatalFailure());
                        }
                    }
                    ASSERT_FALSE(HasFatalFailure());
                    EXPECT_TRUE(t.b.cpu.halted || body.v86) << "ran to the loop's HLT";
                    EXPECT_GT(t.a.cpu.dynarec->block_instructions, 200u);
                    members += t.a.cpu.dynarec->pentium_run_segments;
                }
            }
        }
        SCOPED_TRACE(body.what);
        if (body.members)
            EXPECT_GT(members, 0u) << "no segment form joined a run";
        else
            EXPECT_EQ(members, 0u) << "a segment form joined a run";
    }
}

}  // namespace
