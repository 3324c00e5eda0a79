// Pentium loops whose block is one run from its start to its closing jump
// back, with memory accesses among its members: the run holds its most
// used guest registers in host registers from its start through every
// pass, and writes them back wherever it leaves (an access the fast path
// refuses, a fault taken by the interpreter, a jump out of the run, a
// store into the loop's own bytes, the cycle limit at a slice's end, an
// interrupt between slices) and around the routine a jump to changed code
// calls. Compiled and interpreted (dynarec_twin.h) in real mode, flat and
// paged 32-bit code (paged: nothing held), on every run loop, in slices of
// 1-6 cycles and of up to 300, on the Pentium loop with interrupts taken
// between slices too.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

const Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                           Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

constexpr uint8_t kVector = 0x1E;

struct Body {
    const char* what;
    Bytes code16, code32;  // the loop from `top` on, its HLT and what follows
    // Registers and memory for the loop; top: the linear address of `top`.
    std::function<void(InterpMachine&, bool is32, uint32_t top)> setup;
    bool holds = true;  // its run holds registers (with paging off)
};

// Offsets in DS (real mode) or linear addresses (32-bit) of the data.
uint32_t Data(bool is32, uint32_t off16, uint32_t linear32) { return is32 ? linear32 : off16; }

}  // namespace

TEST(DynarecHeldRunRegisters, RunsHoldingRegistersMatchTheInterpreter) {
    const Body bodies[] = {
        // top: mov al,[ebx+ecx] ; cmp al,[esi+ecx] ; jne out ; inc ecx ;
        // cmp ecx,edx ; jae out ; lea eax,[esi+ecx] ; cmp eax,58000h ;
        // jb top ; out: hlt (a match search; 16-bit: [si+bx], [di+bx], bx
        // the index, against 7000h): 700 equal bytes, then one that differs.
        {"a match search with LEA",
         {0x8A, 0x00, 0x3A, 0x01, 0x75, 0x0C, 0x43, 0x39, 0xD3, 0x73, 0x07, 0x8D, 0x01, 0x3D, 0x00, 0x70, 0x72, 0xEE,
          0xF4},
         {0x8A, 0x04, 0x0B, 0x3A, 0x04, 0x0E, 0x75, 0x0F, 0x41, 0x39, 0xD1, 0x73,
          0x0A, 0x8D, 0x04, 0x0E, 0x3D, 0x00, 0x80, 0x05, 0x00, 0x72, 0xE9, 0xF4},
         [](InterpMachine& m, bool is32, uint32_t) {
             Cpu& c = m.cpu;
             const uint32_t a = Data(is32, 0x2000, 0x51000), b = Data(is32, 0x1000, 0x52000);
             c.regs[is32 ? 6 : 7] = a;
             c.regs[is32 ? 3 : 6] = b;
             c.regs[is32 ? 1 : 3] = 0;
             c.regs[2] = 2000;
             const uint32_t base = is32 ? 0 : c.seg[SEG_DS].base;
             std::memcpy(m.Ram() + base + b, m.Ram() + base + a, 700);
         }},
        // top: mov [edi],ecx ; add ecx,[esi] ; add esi,4 ; add edi,4 ;
        // dec edx ; jnz top ; hlt (held registers written to memory).
        {"stores of held registers",
         {0x89, 0x0D, 0x03, 0x0C, 0x83, 0xC6, 0x02, 0x83, 0xC7, 0x02, 0x4A, 0x75, 0xF3, 0xF4},
         {0x89, 0x0F, 0x03, 0x0E, 0x83, 0xC6, 0x04, 0x83, 0xC7, 0x04, 0x4A, 0x75, 0xF3, 0xF4},
         [](InterpMachine& m, bool is32, uint32_t) {
             m.cpu.regs[6] = Data(is32, 0x200, 0x50100);
             m.cpu.regs[7] = Data(is32, 0x4000, 0x54000);
             m.cpu.regs[2] = 300;
         }},
        // top: movzx ebx,byte [esi] ; xor eax,ebx ; imul eax,eax,1000193h ;
        // shr ebx,3 ; add edi,ebx ; inc esi ; dec ecx ; jnz top ; hlt
        {"MOVZX, IMUL by an immediate, a shift",
         {0x0F, 0xB6, 0x1C, 0x31, 0xD8, 0x69, 0xC0, 0x93, 0x01, 0xC1, 0xEB, 0x03, 0x01, 0xDF, 0x46, 0x49, 0x75, 0xEE,
          0xF4},
         {0x0F, 0xB6, 0x1E, 0x31, 0xD8, 0x69, 0xC0, 0x93, 0x01, 0x00, 0x01,
          0xC1, 0xEB, 0x03, 0x01, 0xDF, 0x46, 0x49, 0x75, 0xEC, 0xF4},
         [](InterpMachine& m, bool is32, uint32_t) {
             m.cpu.regs[6] = Data(is32, 0x200, 0x50100);
             m.cpu.regs[1] = 300;
             m.cpu.regs[0] = 0x811C9DC5;
             m.cpu.regs[7] = 0;
         }},
        // top: mov [ebx],dl (cs: in real mode) ; add edi,5 (the byte EBX
        // points at, written with the 5 it holds) ; add eax,edi ; dec ecx ;
        // jnz top ; hlt: every pass leaves the run after its store.
        {"a store into the loop's own bytes",
         {0x2E, 0x88, 0x17, 0x83, 0xC7, 0x05, 0x01, 0xF8, 0x49, 0x75, 0xF5, 0xF4},
         {0x88, 0x13, 0x83, 0xC7, 0x05, 0x01, 0xF8, 0x49, 0x75, 0xF6, 0xF4},
         [](InterpMachine& m, bool is32, uint32_t top) {
             m.cpu.regs[3] = is32 ? top + 4 : top + 5 - m.cpu.seg[SEG_CS].base;
             m.cpu.regs[2] = 5;
             m.cpu.regs[1] = 300;
         }},
        // top: mov ah,[esi] ; add al,ah ; inc esi ; dec ecx ; jnz top ; hlt
        // (EAX by its high byte: only ESI and ECX held).
        {"a register used by its high byte",
         {0x8A, 0x24, 0x00, 0xE0, 0x46, 0x49, 0x75, 0xF8, 0xF4},
         {0x8A, 0x26, 0x00, 0xE0, 0x46, 0x49, 0x75, 0xF8, 0xF4},
         [](InterpMachine& m, bool is32, uint32_t) {
             m.cpu.regs[6] = Data(is32, 0x200, 0x50100);
             m.cpu.regs[1] = 300;
         }},
        // top: add eax,[esi] ; add esi,3 ; dec ecx ; jnz top ; hlt: 32-bit,
        // misaligned reads walking into the video memory at A0000h, which
        // the fast path refuses; real mode, a word read at offset FFFFh,
        // whose fault's handler moves SI on (INC SI ; IRET).
        {"refused reads and a fault taken",
         {0x03, 0x04, 0x83, 0xC6, 0x03, 0x49, 0x75, 0xF8, 0xF4},
         {0x03, 0x06, 0x83, 0xC6, 0x03, 0x49, 0x75, 0xF8, 0xF4},
         [](InterpMachine& m, bool is32, uint32_t) {
             m.cpu.regs[6] = Data(is32, 0xFF00, 0x9FF00);
             m.cpu.regs[1] = 200;
         }},
        // top: xor byte [ebx],8 (cs: in real mode) ; add eax,[esi] ;
        // add esi,4 ; cmp al,20h ; jb skip ; back: dec ecx ; jnz top ; hlt ;
        // skip: nop (the byte EBX points at: NOP and CWDE in turn) ; jmp back:
        // the jump out of the run finds its target changed.
        {"a jump out of the run to changed code",
         {0x2E, 0x80, 0x37, 0x08, 0x03, 0x04, 0x83, 0xC6, 0x02, 0x3C,
          0x20, 0x72, 0x04, 0x49, 0x75, 0xF0, 0xF4, 0x90, 0xEB, 0xF9},
         {0x80, 0x33, 0x08, 0x03, 0x06, 0x83, 0xC6, 0x04, 0x3C, 0x20, 0x72, 0x04, 0x49, 0x75, 0xF1, 0xF4, 0x90, 0xEB,
          0xF9},
         [](InterpMachine& m, bool is32, uint32_t top) {
             m.cpu.regs[3] = is32 ? top + 0x10 : top + 0x11 - m.cpu.seg[SEG_CS].base;
             m.cpu.regs[6] = Data(is32, 0x200, 0x50100);
             m.cpu.regs[1] = 300;
         }},
        // top: mov edx,[50000h+esi*4] ; add eax,edx ; inc esi ; dec ecx ;
        // jnz top ; hlt (an index without a base; 16-bit: [si+100h]).
        {"a scaled index and a displacement",
         {0x8B, 0x94, 0x00, 0x01, 0x01, 0xD0, 0x46, 0x49, 0x75, 0xF6, 0xF4},
         {0x8B, 0x14, 0xB5, 0x00, 0x00, 0x05, 0x00, 0x01, 0xD0, 0x46, 0x49, 0x75, 0xF3, 0xF4},
         [](InterpMachine& m, bool is32, uint32_t) {
             m.cpu.regs[6] = Data(is32, 0x200, 0x100);
             m.cpu.regs[1] = 300;
         }},
        // top: add eax,[esi] ; add esi,4 ; dec ecx ; jnz top ; mov [edi],eax ;
        // add edi,4 ; mov ecx,ebx ; dec edx ; jnz top ; hlt: the block goes
        // on after its inner loop (the run), which holds its registers.
        {"an inner loop the block goes on after",
         {0x03, 0x04, 0x83, 0xC6, 0x02, 0x49, 0x75, 0xF8, 0x89, 0x05, 0x83, 0xC7, 0x02, 0x89, 0xD9, 0x4A, 0x75, 0xEE,
          0xF4},
         {0x03, 0x06, 0x83, 0xC6, 0x04, 0x49, 0x75, 0xF8, 0x89, 0x07, 0x83, 0xC7, 0x04, 0x89, 0xD9, 0x4A, 0x75, 0xEE,
          0xF4},
         [](InterpMachine& m, bool is32, uint32_t) {
             m.cpu.regs[6] = Data(is32, 0x200, 0x50100);
             m.cpu.regs[7] = Data(is32, 0x4000, 0x54000);
             m.cpu.regs[1] = m.cpu.regs[3] = 20;
             m.cpu.regs[2] = 15;
         }},
        // top: mov eax,[esi] ; imul eax,ebx ; add edx,eax ; add esi,4 ;
        // dec ecx ; jnz top ; hlt: IMUL of two registers counts its steps
        // in R11, so the run holds nothing.
        {"IMUL of two registers",
         {0x8B, 0x04, 0x0F, 0xAF, 0xC3, 0x01, 0xC2, 0x83, 0xC6, 0x02, 0x49, 0x75, 0xF3, 0xF4},
         {0x8B, 0x06, 0x0F, 0xAF, 0xC3, 0x01, 0xC2, 0x83, 0xC6, 0x04, 0x49, 0x75, 0xF3, 0xF4},
         [](InterpMachine& m, bool is32, uint32_t) {
             m.cpu.regs[6] = Data(is32, 0x200, 0x50100);
             m.cpu.regs[1] = 300;
         },
         false},
        // top: add eax,[esi] ; shr eax,cl ; add esi,4 ; dec ecx ; jnz top ;
        // hlt: a shift by CL reads its count from the processor, so the run
        // holds nothing.
        {"a shift by CL",
         {0x03, 0x04, 0xD3, 0xE8, 0x83, 0xC6, 0x02, 0x49, 0x75, 0xF6, 0xF4},
         {0x03, 0x06, 0xD3, 0xE8, 0x83, 0xC6, 0x04, 0x49, 0x75, 0xF6, 0xF4},
         [](InterpMachine& m, bool is32, uint32_t) {
             m.cpu.regs[6] = Data(is32, 0x200, 0x50100);
             m.cpu.regs[1] = 300;
         },
         false},
    };
    for (const Body& body : bodies) {
        for (const Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
            const bool is32 = Is32(mode);
            uint64_t holding = 0;  // runs made holding registers, over the Pentium loop's twins
            for (const Timing timing : kTimings) {
                for (const bool interrupts : {false, true}) {
                    if (interrupts && timing != Timing::kPentium) continue;
                    for (const uint32_t slice : {6u, 300u}) {
                        SCOPED_TRACE(testing::Message()
                                     << body.what << ", mode " << int(mode) << ", loop " << int(timing)
                                     << (interrupts ? ", interrupts" : "") << ", slices up to " << slice);
                        Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                        t.a.cpu.dynarec->compile_threshold = 3;
                        if (interrupts) CountingInterruptHandler(t, is32, kVector);
                        // The real-mode fault's handler (vector 13).
                        if (!is32) RealHandler(t, 13, {0x46});
                        if (mode == Mode::kPaged32 && !interrupts)
                            t.Each([](InterpMachine& m) { InstallFaultHandler(m); });
                        Bytes code = is32 ? body.code32 : body.code16;
                        if (interrupts) code.insert(code.begin(), 0xFB);  // sti
                        const uint32_t top = t.CodeAddress() + (interrupts ? 1 : 0);
                        t.Each([&](InterpMachine& m) {
                            m.cpu.regs[5] = 0;
                            body.setup(m, is32, top);
                        });
                        t.Place(code);
                        if (interrupts) {
                            RunTakingInterrupts(t, slice, kVector);
                        } else {
                            for (int round = 0; round < 400 && !t.b.cpu.halted; ++round) {
                                t.RunAndCompare(slice == 6 ? 100 : 10, slice);
                                ASSERT_FALSE(HasFatalFailure());
                            }
                        }
                        ASSERT_FALSE(HasFatalFailure());
                        EXPECT_TRUE(t.b.cpu.halted) << "ran to the loop's HLT";
                        if (interrupts) {
                            EXPECT_GT(t.a.cpu.regs[5] & 0xFFFF, 0u) << "interrupts taken";
                        }
                        if (timing == Timing::kPentium) holding += t.a.cpu.dynarec->pentium_runs_holding_registers;
                    }
                }
            }
            SCOPED_TRACE(testing::Message() << body.what << ", mode " << int(mode));
            if (body.holds && mode != Mode::kPaged32) {
                EXPECT_GT(holding, 0u) << "no run held registers";
            } else {
                EXPECT_EQ(holding, 0u) << "a run held registers";
            }
        }
    }
}
