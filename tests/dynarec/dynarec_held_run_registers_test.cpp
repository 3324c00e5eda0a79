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
// between slices too. The fully timed 486 loops' runs that are a whole
// loop (of register forms, or with accesses and SETccs among them) hold
// theirs too, written through to memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

const Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                           Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

constexpr uint8_t kVector = 0x1E;

// top: and eax,0FFh ; inc esi ; xor eax,ebp ; mov ecx,eax ; shl ecx,16 ;
// add ecx,eax ; lea ebp,[eax+ecx*2] ; mov al,[esi] ; lea ecx,[eax-61h] ;
// cmp cl,19h ; lea ecx,[eax-30h] ; setbe bl ; cmp cl,9 ; setbe cl ;
// or cl,bl ; jne top ; hlt (16-bit: the dword forms prefixed, [si]):
// C32TOK's identifier hash over a name to the first character past it.
const Bytes kNameHash16 = {0x66, 0x25, 0xFF, 0x00, 0x00, 0x00, 0x46, 0x66, 0x31, 0xE8, 0x66, 0x89, 0xC1, 0x66,
                           0xC1, 0xE1, 0x10, 0x66, 0x01, 0xC1, 0x66, 0x67, 0x8D, 0x2C, 0x48, 0x8A, 0x04, 0x66,
                           0x67, 0x8D, 0x48, 0x9F, 0x80, 0xF9, 0x19, 0x66, 0x67, 0x8D, 0x48, 0xD0, 0x0F, 0x96,
                           0xC3, 0x80, 0xF9, 0x09, 0x0F, 0x96, 0xC1, 0x08, 0xD9, 0x75, 0xCB, 0xF4};
const Bytes kNameHash32 = {0x25, 0xFF, 0x00, 0x00, 0x00, 0x46, 0x31, 0xE8, 0x89, 0xC1, 0xC1, 0xE1, 0x10, 0x01, 0xC1,
                           0x8D, 0x2C, 0x48, 0x8A, 0x06, 0x8D, 0x48, 0x9F, 0x80, 0xF9, 0x19, 0x8D, 0x48, 0xD0, 0x0F,
                           0x96, 0xC3, 0x80, 0xF9, 0x09, 0x0F, 0x96, 0xC1, 0x08, 0xD9, 0x75, 0xD6, 0xF4};

struct Body {
    const char* what;
    Bytes code16, code32;  // the loop from `top` on, its HLT and what follows
    // Registers and memory for the loop; top: the linear address of `top`.
    std::function<void(InterpMachine&, bool is32, uint32_t top)> setup;
    bool holds = true;  // its run holds registers (with paging off)
    // Where the loop starts: this many bytes before the end of its page, so
    // that it runs on into the next one (0: where the twin puts its code).
    uint32_t before_page_end = 0;
    // When set: the registers (bit r) the Pentium loop's runs must hold
    // (with paging off), no more and no fewer.
    uint8_t held = 0;
    // When set: registers (bit r) the fully timed 486 loops' runs must hold
    // with paging off (none with it on) and ones they must not (of the
    // loop's own block; the blocks that start inside it may hold others),
    // which then take interrupts between slices as the Pentium loop does.
    uint8_t held486 = 0;
    uint8_t not_held486 = 0;
};

// Offsets in DS (real mode) or linear addresses (32-bit) of the data.
uint32_t Data(bool is32, uint32_t off16, uint32_t linear32) { return is32 ? linear32 : off16; }

// Runs each body's loop in each mode on every run loop, compiled and
// interpreted, and checks which of them held registers.
template <size_t N>
void RunBodies(const Body (&bodies)[N], std::initializer_list<Mode> modes) {
    for (const Body& body : bodies) {
        for (const Mode mode : modes) {
            const bool is32 = Is32(mode);
            uint64_t holding = 0;     // runs made holding registers, over the Pentium loop's twins
            uint8_t held = 0;         // the registers they held
            uint64_t holding486 = 0;  // the same over the fully timed 486 loops' twins
            uint8_t held486 = 0;
            for (const Timing timing : kTimings) {
                const bool full486 = timing == Timing::kFull486 || timing == Timing::kFull486Cached;
                for (const bool interrupts : {false, true}) {
                    // (The counting handler is a real-mode or a 32-bit one.)
                    if (interrupts &&
                        ((timing != Timing::kPentium && !(full486 && body.held486)) || mode == Mode::kProtected16))
                        continue;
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
                        if (body.before_page_end) {
                            const uint32_t to = 0x1000 - body.before_page_end - (t.CodeAddress() & 0xFFF);
                            t.Each([&](InterpMachine& m) { m.cpu.eip += to; });
                        }
                        Bytes code = is32 ? body.code32 : body.code16;
                        if (interrupts) code.insert(code.begin(), 0xFB);  // sti
                        const uint32_t top = t.CodeAddress() + (interrupts ? 1 : 0);
                        t.Each([&](InterpMachine& m) {
                            m.cpu.regs[5] = 0;
                            body.setup(m, is32, top);
                        });
                        t.Place(code);
                        RunLoopToItsHalt(t, slice, interrupts, kVector);
                        ASSERT_FALSE(testing::Test::HasFatalFailure());
                        if (interrupts) {
                            EXPECT_GT(t.a.cpu.regs[5] & 0xFFFF, 0u) << "interrupts taken";
                        }
                        if (timing == Timing::kPentium) {
                            holding += t.a.cpu.dynarec->pentium_runs_holding_registers;
                            held |= t.a.cpu.dynarec->pentium_run_held_registers;
                        }
                        if (full486) {
                            holding486 += t.a.cpu.dynarec->timed_runs_holding_registers;
                            held486 |= t.a.cpu.dynarec->timed_run_held_registers;
                        }
                    }
                }
            }
            SCOPED_TRACE(testing::Message() << body.what << ", mode " << int(mode));
            if (body.holds && mode != Mode::kPaged32) {
                EXPECT_GT(holding, 0u) << "no run held registers";
                if (body.held) {
                    EXPECT_EQ(held, body.held) << "the registers held";
                }
            } else {
                EXPECT_EQ(holding, 0u) << "a run held registers";
            }
            if (body.held486 && mode != Mode::kPaged32) {
                EXPECT_GT(holding486, 0u) << "no 486 run held registers";
                EXPECT_EQ(held486 & (body.held486 | body.not_held486), body.held486)
                    << "the registers the 486 runs held: " << int(held486);
            } else if (body.held486) {
                EXPECT_EQ(holding486, 0u) << "a 486 run held registers";
            }
        }
    }
}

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
    RunBodies(bodies, {Mode::kReal, Mode::kFlat32, Mode::kPaged32});
}

// PUSH and POP in such a run: the pushed register taken from its host
// register, the popped one written there (16-bit pops into the low half
// of a held dword), ESP kept in the processor; a 16-bit stack pointer
// wrapping at 64 KiB every pass, pushes refused by the fast path (across a
// page's end) with the registers held, and the loop running on into the
// next page (its bytes there checked every pass). Real and 16-bit
// protected mode too.
TEST(DynarecHeldRunRegisters, RunsWithPushesAndPopsMatchTheInterpreter) {
    // top: push eax ; add eax,[esi] ; pop cx ; pop dx ; add eax,ecx ;
    // xor eax,edx ; push 5 ; add esi,4 ; pop edi ; add eax,edi ; sub ebx,1 ;
    // jnz top ; hlt (16-bit: the same at 16 bits, the first push EAX's
    // dword): EAX, ECX and EDX held. Across a page's end: the SUB runs on
    // into the next page, which holds the jump back.
    const Bytes pops16 = {0x66, 0x50, 0x03, 0x04, 0x59, 0x5A, 0x01, 0xC8, 0x31, 0xD0, 0x6A, 0x05,
                          0x83, 0xC6, 0x02, 0x5F, 0x01, 0xF8, 0x83, 0xEB, 0x01, 0x75, 0xE9, 0xF4};
    const Bytes pops32 = {0x50, 0x03, 0x06, 0x66, 0x59, 0x66, 0x5A, 0x01, 0xC8, 0x31, 0xD0, 0x6A, 0x05,
                          0x83, 0xC6, 0x04, 0x5F, 0x01, 0xF8, 0x83, 0xEB, 0x01, 0x75, 0xE8, 0xF4};
    // The same with its first two instructions the other way round: the
    // push goes after the held EAX changed.
    Bytes added16 = pops16, added32 = pops32;
    std::swap_ranges(added16.begin(), added16.begin() + 2, added16.begin() + 2);
    std::rotate(added32.begin(), added32.begin() + 1, added32.begin() + 3);
    const auto pops_setup = [](uint32_t sp16, uint32_t esp32) {
        return [=](InterpMachine& m, bool is32, uint32_t) {
            Cpu& c = m.cpu;
            c.regs[6] = Data(is32, 0x200, 0x50100);
            c.regs[1] = 0xC0DE0000;  // a held ECX whose upper half a 16-bit pop keeps
            c.regs[3] = 300;
            c.regs[4] = is32 ? esp32 : sp16;
        };
    };
    const Body bodies[] = {
        {"pushes and pops, SP wrapping at 64 KiB", pops16, pops32, pops_setup(0, 0x70000)},
        {"pushes and pops running on into the next page", pops16, pops32, pops_setup(0xFFF0, 0x70000), true, 20},
        {"pushes across a page's end", added16, added32, pops_setup(0x1002, 0x70002)},
        // top: push esi ; add eax,[esi] ; push esp ; pop edx ; sub eax,edx ;
        // pop esi ; add esi,4 ; add eax,esi ; dec ebx ; jnz top ; hlt
        // (16-bit: push esi and pop esi of the dword, the rest at 16 bits):
        // ESI, EAX and EDX held, ESP pushed from the processor.
        {"PUSH ESP and dword pops into held registers",
         {0x66, 0x56, 0x03, 0x04, 0x54, 0x5A, 0x29, 0xD0, 0x66, 0x5E, 0x83, 0xC6, 0x02, 0x01, 0xF0, 0x4B, 0x75, 0xEE,
          0xF4},
         {0x56, 0x03, 0x06, 0x54, 0x5A, 0x29, 0xD0, 0x5E, 0x83, 0xC6, 0x04, 0x01, 0xF0, 0x4B, 0x75, 0xF0, 0xF4},
         [](InterpMachine& m, bool is32, uint32_t) {
             m.cpu.regs[6] = is32 ? 0x50100 : 0x7E000200;
             m.cpu.regs[3] = 300;
         }},
        // top: push eax ; mov edx,[esp] ; add esp,4 ; add eax,edx ;
        // mov ecx,esp ; add eax,ecx ; add eax,[esi] ; add esi,4 ; dec ebx ;
        // jnz top ; hlt (16-bit: the push and the read of the dword, the
        // read through a 32-bit address): ESP among the most used, never
        // held, the pushes moving it in the processor.
        {"ESP moved by pushes and by ADD",
         {0x66, 0x50, 0x67, 0x66, 0x8B, 0x14, 0x24, 0x83, 0xC4, 0x04, 0x66, 0x01, 0xD0,
          0x89, 0xE1, 0x01, 0xC8, 0x03, 0x04, 0x83, 0xC6, 0x02, 0x4B, 0x75, 0xE7, 0xF4},
         {0x50, 0x8B, 0x14, 0x24, 0x83, 0xC4, 0x04, 0x01, 0xD0, 0x89, 0xE1,
          0x01, 0xC8, 0x03, 0x06, 0x83, 0xC6, 0x04, 0x4B, 0x75, 0xEB, 0xF4},
         [](InterpMachine& m, bool is32, uint32_t) {
             m.cpu.regs[6] = Data(is32, 0x200, 0x50100);
             m.cpu.regs[3] = 300;
         }},
    };
    RunBodies(bodies, {Mode::kReal, Mode::kProtected16, Mode::kFlat32, Mode::kPaged32});
}

// Such runs closed by LOOP or LOOPNE: the count is ECX in the processor,
// which is never held (though the loop reads it as data too), and the
// routine the run calls where the count runs out (every pass for LOOPNE)
// sees the held registers written back and leaves them read again.
TEST(DynarecHeldRunRegisters, RunsClosedByLoopMatchTheInterpreter) {
    const auto count_setup = [](InterpMachine& m, bool is32, uint32_t) {
        m.cpu.regs[6] = Data(is32, 0x200, 0x50100);
        m.cpu.regs[1] = is32 ? 300 : 0x5A5A0000u | 300;  // CX counts in 16-bit code
        m.cpu.regs[3] = 0x13579BDF;
    };
    const Body bodies[] = {
        // top: add eax,[esi] ; add eax,ecx ; xor edx,ecx ; add esi,4 ;
        // loop top ; hlt (16-bit: [si], the rest of the dwords, CX counted).
        {"LOOP with ECX read as data",
         {0x66, 0x03, 0x04, 0x66, 0x01, 0xC8, 0x66, 0x31, 0xCA, 0x83, 0xC6, 0x04, 0xE2, 0xF2, 0xF4},
         {0x03, 0x06, 0x01, 0xC8, 0x31, 0xCA, 0x83, 0xC6, 0x04, 0xE2, 0xF5, 0xF4},
         count_setup},
        // top: add eax,[esi] ; rol eax,3 ; add esi,4 ; cmp eax,ebx ;
        // loopne top ; hlt
        {"LOOPNE",
         {0x66, 0x03, 0x04, 0x66, 0xC1, 0xC0, 0x03, 0x83, 0xC6, 0x04, 0x66, 0x39, 0xD8, 0xE0, 0xF1, 0xF4},
         {0x03, 0x06, 0xC1, 0xC0, 0x03, 0x83, 0xC6, 0x04, 0x39, 0xD8, 0xE0, 0xF4, 0xF4},
         count_setup},
    };
    RunBodies(bodies, {Mode::kReal, Mode::kProtected16, Mode::kFlat32, Mode::kPaged32});
}

namespace {

// The bytes at ESI a pass each reads, the passes in ECX, and upper bytes in
// EBX that a SETcc, a byte move or a byte operation must keep.
void ByteFormsData(InterpMachine& m, bool is32, uint32_t) {
    Cpu& c = m.cpu;
    const uint32_t data = Data(is32, 0x200, 0x50100);
    const uint32_t base = is32 ? 0 : c.seg[SEG_DS].base;
    for (uint32_t k = 0; k < 1400; ++k) m.Ram()[base + data + k] = uint8_t(k * 37 + (k >> 3));
    c.regs[6] = data;
    c.regs[1] = 300;
    c.regs[0] = 0x811C9DC5;
    c.regs[3] = 0xABCDEF00;
    c.regs[2] = 0x01020304;
}

}  // namespace

// Such runs with the forms the block emits itself that reach registers
// alone: SETcc writing a held register's low byte (its upper bytes kept),
// NEG, NOT and TEST of held registers, XCHG of two held registers and of
// the accumulator, MOV r/m8,imm into a held low byte, CWDE and CDQ (16-bit:
// their word forms), a SETcc of a high byte (its register kept in the
// processor), and a SETcc's register live where a read faults or is
// refused.
TEST(DynarecHeldRunRegisters, RunsWithOwnRegisterFormsMatchTheInterpreter) {
    const auto data_setup = ByteFormsData;
    const Body bodies[] = {
        // top: movzx edx,byte [esi] ; cmp dl,80h ; setb bl ; add eax,ebx ;
        // neg edx ; xor eax,edx ; not eax ; test ebx,eax ; setnz bl ;
        // adc eax,ebx ; inc esi ; dec ecx ; jnz top ; hlt (16-bit: the same
        // at 16 bits): EAX, EBX and EDX held.
        {"SETcc, NEG, NOT and TEST",
         {0x0F, 0xB6, 0x14, 0x80, 0xFA, 0x80, 0x0F, 0x92, 0xC3, 0x01, 0xD8, 0xF7, 0xDA, 0x31, 0xD0,
          0xF7, 0xD0, 0x85, 0xC3, 0x0F, 0x95, 0xC3, 0x11, 0xD8, 0x46, 0x49, 0x75, 0xE4, 0xF4},
         {0x0F, 0xB6, 0x16, 0x80, 0xFA, 0x80, 0x0F, 0x92, 0xC3, 0x01, 0xD8, 0xF7, 0xDA, 0x31, 0xD0,
          0xF7, 0xD0, 0x85, 0xC3, 0x0F, 0x95, 0xC3, 0x11, 0xD8, 0x46, 0x49, 0x75, 0xE4, 0xF4},
         data_setup},
        // top: add eax,[esi] ; xchg eax,edx ; xchg ebx,edx ; cdq ;
        // inc ebx ; nop ; dec edx ; nop ; cwde ; mov bl,5Ah (C6) ;
        // add eax,ebx ; add esi,4 ; dec ecx ; jnz top ; hlt (16-bit: the
        // same at 16 bits, CWD and CBW, SI stepped by 2).
        {"XCHG, CDQ, CWDE, NOP and a byte moved in",
         {0x03, 0x04, 0x92, 0x87, 0xD3, 0x99, 0x43, 0x90, 0x4A, 0x90, 0x98, 0xC6,
          0xC3, 0x5A, 0x01, 0xD8, 0x83, 0xC6, 0x02, 0x49, 0x75, 0xEA, 0xF4},
         {0x03, 0x06, 0x92, 0x87, 0xD3, 0x99, 0x43, 0x90, 0x4A, 0x90, 0x98, 0xC6,
          0xC3, 0x5A, 0x01, 0xD8, 0x83, 0xC6, 0x04, 0x49, 0x75, 0xEA, 0xF4},
         data_setup},
        // top: add eax,[esi] ; cmp eax,ebx ; setb bh ; add eax,ebx ;
        // add esi,4 ; dec ecx ; jnz top ; hlt: EBX written by its high
        // byte, which stays in the processor (EAX and ESI held).
        {"SETcc of a high byte",
         {0x03, 0x04, 0x39, 0xD8, 0x0F, 0x92, 0xC7, 0x01, 0xD8, 0x83, 0xC6, 0x02, 0x49, 0x75, 0xF1, 0xF4},
         {0x03, 0x06, 0x39, 0xD8, 0x0F, 0x92, 0xC7, 0x01, 0xD8, 0x83, 0xC6, 0x04, 0x49, 0x75, 0xF1, 0xF4},
         data_setup},
        // top: add eax,[esi] ; cmp eax,edx ; setl dl ; add esi,3 ; dec ecx ;
        // jnz top ; hlt: 32-bit, misaligned reads walking into the video
        // memory at A0000h, which the fast path refuses; real mode, a word
        // read at offset FFFFh, whose fault's handler moves SI on.
        {"SETcc with reads refused and a fault taken",
         {0x03, 0x04, 0x39, 0xD0, 0x0F, 0x9C, 0xC2, 0x83, 0xC6, 0x03, 0x49, 0x75, 0xF3, 0xF4},
         {0x03, 0x06, 0x39, 0xD0, 0x0F, 0x9C, 0xC2, 0x83, 0xC6, 0x03, 0x49, 0x75, 0xF3, 0xF4},
         [](InterpMachine& m, bool is32, uint32_t) {
             m.cpu.regs[6] = Data(is32, 0xFF00, 0x9FF00);
             m.cpu.regs[1] = 200;
             m.cpu.regs[2] = 0x7F000000;
         }},
        // top: cmp eax,edx ; setl bl ; mov eax,[esi] ; setb bh ;
        // add eax,ebx ; cmp edx,eax ; lea edx,[esi+1] ; seta dl ;
        // add esi,3 ; dec ecx ; jnz top ; hlt (16-bit: [si], si+1): the
        // first compare's flags still owed past its SETcc where the read
        // after it is refused or faults, the second's read by a SETcc past
        // an LEA and written over with no way out between.
        {"SETcc before and after a read refused and a fault taken",
         {0x66, 0x39, 0xD0, 0x0F, 0x9C, 0xC3, 0x66, 0x8B, 0x04, 0x0F, 0x92, 0xC7, 0x66, 0x01, 0xD8, 0x66,
          0x39, 0xC2, 0x66, 0x8D, 0x54, 0x01, 0x0F, 0x97, 0xC2, 0x83, 0xC6, 0x03, 0x49, 0x75, 0xE1, 0xF4},
         {0x39, 0xD0, 0x0F, 0x9C, 0xC3, 0x8B, 0x06, 0x0F, 0x92, 0xC7, 0x01, 0xD8, 0x39, 0xC2,
          0x8D, 0x56, 0x01, 0x0F, 0x97, 0xC2, 0x83, 0xC6, 0x03, 0x49, 0x75, 0xE6, 0xF4},
         [](InterpMachine& m, bool is32, uint32_t) {
             Cpu& c = m.cpu;
             const uint32_t data = Data(is32, 0xFF00, 0x9FF00);
             const uint32_t base = is32 ? 0 : c.seg[SEG_DS].base;
             for (uint32_t k = 0; k < 0x100; ++k) m.Ram()[base + data + k] = uint8_t(k * 91 + 0x35);
             c.regs[6] = data;
             c.regs[1] = 200;
             c.regs[0] = 0x80000011;
             c.regs[2] = 0x7F000000;
         }},
    };
    RunBodies(bodies, {Mode::kReal, Mode::kFlat32, Mode::kPaged32});
}

// LEA and MOV between the registers such a run holds, straight in their
// host registers: LEA of a base, an index and a displacement, of a base
// scaled into itself, of a register into itself with and without a
// displacement, MOV of a held register and of an immediate into one.
TEST(DynarecHeldRunRegisters, LeaAndMovBetweenHeldRegistersMatchTheInterpreter) {
    // top: mov edx,[esi] ; lea eax,[eax+edx*2+5] ; mov ebx,eax ;
    // lea ebx,[ebx] ; lea eax,[ebx+ebx*4] ; mov edx,7 ; add eax,edx ;
    // lea edx,[ebx+eax] ; lea eax,[eax+3] ; xor eax,edx ; add esi,4 ;
    // dec ecx ; jnz top ; hlt: EAX, EBX and EDX held.
    const Bytes code = {0x8B, 0x16, 0x8D, 0x44, 0x50, 0x05, 0x89, 0xC3, 0x8D, 0x1B, 0x8D, 0x04,
                        0x9B, 0xBA, 0x07, 0x00, 0x00, 0x00, 0x01, 0xD0, 0x8D, 0x14, 0x03, 0x8D,
                        0x40, 0x03, 0x31, 0xD0, 0x83, 0xC6, 0x04, 0x49, 0x75, 0xDE, 0xF4};
    const Body bodies[] = {
        {"LEA and MOV of held registers", code, code,
         [](InterpMachine& m, bool, uint32_t) {
             for (uint32_t k = 0; k < 1400; ++k) m.Ram()[0x50100 + k] = uint8_t(k * 29 + 3);
             m.cpu.regs[6] = 0x50100;
             m.cpu.regs[1] = 300;
             m.cpu.regs[0] = 0x12345678;
         }},
    };
    RunBodies(bodies, {Mode::kFlat32, Mode::kPaged32});
}

// Which registers such a run holds where more are used alike than it has
// room for: of registers with as many uses, first those each pass reads
// before it writes them and writes again (the hash, the pointer), whose
// value would otherwise go through memory from one pass into the next,
// before one only read or one each pass writes before it reads it (a
// SETcc's or a MOV's destination).
TEST(DynarecHeldRunRegisters, RunsHoldTheRegistersTheirPassesCarry) {
    const auto data_setup = [](InterpMachine& m, bool is32, uint32_t) {
        Cpu& c = m.cpu;
        const uint32_t data = Data(is32, 0x200, 0x50100);
        const uint32_t base = is32 ? 0 : c.seg[SEG_DS].base;
        for (uint32_t k = 0; k < 1400; ++k) m.Ram()[base + data + k] = uint8_t(k * 53 + (k >> 2));
        c.regs[6] = data;
        c.regs[1] = 300;
        c.regs[0] = 0x811C9DC5;
        c.regs[3] = 0x00C0FFEE;
        c.regs[5] = 0x01000193;
    };
    const Body bodies[] = {
        // top: movzx edx,byte [esi] ; xor eax,edx ; imul eax,eax,1000193h ;
        // mov ebx,edx ; add edi,ebx ; inc esi ; dec ecx ; jnz top ; hlt
        // (16-bit: the same at 16 bits): EAX and EDX used most; ESI, carried,
        // ties with EBX, written first.
        {"a pointer against a register written first",
         {0x0F, 0xB6, 0x14, 0x31, 0xD0, 0x69, 0xC0, 0x93, 0x01, 0x89, 0xD3, 0x01, 0xDF, 0x46, 0x49, 0x75, 0xEF, 0xF4},
         {0x0F, 0xB6, 0x16, 0x31, 0xD0, 0x69, 0xC0, 0x93, 0x01, 0x00,
          0x01, 0x89, 0xD3, 0x01, 0xDF, 0x46, 0x49, 0x75, 0xED, 0xF4},
         data_setup,
         true,
         0,
         0x45},
        // top: mov eax,[esi] ; add eax,ebx ; add edi,eax ; add edi,ebx ;
        // add esi,4 ; dec ecx ; jnz top ; hlt (16-bit: SI stepped by 2): EDI
        // and ESI, carried, tie with EBX, only read.
        {"a sum and a pointer against a register only read",
         {0x8B, 0x04, 0x01, 0xD8, 0x01, 0xC7, 0x01, 0xDF, 0x83, 0xC6, 0x02, 0x49, 0x75, 0xF2, 0xF4},
         {0x8B, 0x06, 0x01, 0xD8, 0x01, 0xC7, 0x01, 0xDF, 0x83, 0xC6, 0x04, 0x49, 0x75, 0xF2, 0xF4},
         data_setup,
         true,
         0,
         0xC1},
        // top: movzx eax,byte [esi] ; xor eax,ebp ; imul ebp,eax,1000193h ;
        // inc esi ; cmp al,80h ; setb bl ; add edi,ebx ; dec ecx ; jnz top ;
        // hlt (16-bit: the same at 16 bits): the hash in EBP and the pointer
        // tie with EBX, which the SETcc writes before the ADD reads it.
        {"a hash and a pointer against a SETcc's register",
         {0x0F, 0xB6, 0x04, 0x31, 0xE8, 0x69, 0xE8, 0x93, 0x01, 0x46, 0x3C,
          0x80, 0x0F, 0x92, 0xC3, 0x01, 0xDF, 0x49, 0x75, 0xEC, 0xF4},
         {0x0F, 0xB6, 0x06, 0x31, 0xE8, 0x69, 0xE8, 0x93, 0x01, 0x00, 0x01, 0x46,
          0x3C, 0x80, 0x0F, 0x92, 0xC3, 0x01, 0xDF, 0x49, 0x75, 0xEA, 0xF4},
         data_setup,
         true,
         0,
         0x61},
    };
    RunBodies(bodies, {Mode::kReal, Mode::kFlat32, Mode::kPaged32});
}

// Byte operations of such a run's held registers, straight on their host
// registers' low bytes: ALU operations of two held bytes and of a held byte
// and an immediate, ADC and SBB reading the carry of the one before, CMP
// before a jump whose taken way leaves the run and before SETcc, with the
// registers' upper bytes not zero; their flags worked out from the slot,
// which keeps the whole register, where a read right after them is
// refused or faults and at the cycle limit; and the tokenizer's hash and
// class test (`lea ecx,[eax-61h] / cmp cl,19h / setbe bl`).
TEST(DynarecHeldRunRegisters, ByteOperationsOfHeldRegistersMatchTheInterpreter) {
    const auto data_setup = ByteFormsData;
    const Body bodies[] = {
        // top: movzx edx,byte [esi] ; add dl,35h ; xor al,dl ; cmp dl,80h ;
        // adc bl,al ; sub bl,7 ; sbb al,0 ; or dl,bl ; and bl,3Fh ;
        // cmp al,bl ; jb skip ; back: inc esi ; dec ecx ; jnz top ; hlt ;
        // skip: add dl,al ; jmp back (16-bit: [si], inc si): EAX, EBX and
        // EDX held.
        {"byte ALU operations, ADC and SBB, CMP before a jump out",
         {0x66, 0x0F, 0xB6, 0x14, 0x80, 0xC2, 0x35, 0x30, 0xD0, 0x80, 0xFA, 0x80, 0x10,
          0xC3, 0x80, 0xEB, 0x07, 0x1C, 0x00, 0x08, 0xDA, 0x80, 0xE3, 0x3F, 0x38, 0xD8,
          0x72, 0x06, 0x46, 0x66, 0x49, 0x75, 0xDF, 0xF4, 0x00, 0xC2, 0xEB, 0xF6},
         {0x0F, 0xB6, 0x16, 0x80, 0xC2, 0x35, 0x30, 0xD0, 0x80, 0xFA, 0x80, 0x10, 0xC3, 0x80, 0xEB, 0x07, 0x1C, 0x00,
          0x08, 0xDA, 0x80, 0xE3, 0x3F, 0x38, 0xD8, 0x72, 0x05, 0x46, 0x49, 0x75, 0xE1, 0xF4, 0x00, 0xC2, 0xEB, 0xF7},
         data_setup,
         true,
         0,
         0x0D},
        // top: add dl,bl ; mov eax,[esi] ; adc bl,al ; xor dl,bl ;
        // sub bl,dl ; cmp dl,41h ; add esi,3 ; dec ecx ; jnz top ; hlt:
        // 32-bit, misaligned reads walking into the video memory at A0000h,
        // which the fast path refuses, right after the ADD whose carry the
        // ADC reads; real mode, a dword read at offset FFFFh, whose fault's
        // handler moves SI on. EDX, EBX and ESI held.
        {"byte operations with reads refused and a fault taken",
         {0x00, 0xDA, 0x66, 0x8B, 0x04, 0x10, 0xC3, 0x30, 0xDA, 0x28, 0xD3,
          0x80, 0xFA, 0x41, 0x83, 0xC6, 0x03, 0x66, 0x49, 0x75, 0xEB, 0xF4},
         {0x00, 0xDA, 0x8B, 0x06, 0x10, 0xC3, 0x30, 0xDA, 0x28, 0xD3,
          0x80, 0xFA, 0x41, 0x83, 0xC6, 0x03, 0x49, 0x75, 0xED, 0xF4},
         [](InterpMachine& m, bool is32, uint32_t) {
             m.cpu.regs[6] = Data(is32, 0xFF00, 0x9FF00);
             m.cpu.regs[1] = 200;
             m.cpu.regs[2] = 0x7F0000AB;
             m.cpu.regs[3] = 0x12345678;
         },
         true,
         0,
         0x4C},
        // top: add dl,bh ; mov eax,[esi] ; adc edx,eax ; sbb dx,di ;
        // xor dl,ah ; add edx,ebx ; mov dl,[esi+1] ; add esi,3 ;
        // cmp dl,bh ; dec ecx ; jnz top ; hlt (16-bit: [si], the dword
        // forms prefixed): a held destination with a source held nowhere (a
        // high byte, a word and a dword), its flags worked out from the slot
        // where the read after it is refused or faults and, the compare's
        // carry, round the loop; reads straight into a held register's low
        // byte and whole, refused and faulting too. EDX and ESI held (EAX
        // too in 32-bit code, ECX in real mode).
        {"operations of held registers with sources held nowhere",
         {0x00, 0xFA, 0x66, 0x8B, 0x04, 0x66, 0x11, 0xC2, 0x19, 0xFA, 0x30, 0xE2, 0x66, 0x03,
          0xD3, 0x8A, 0x54, 0x01, 0x83, 0xC6, 0x03, 0x38, 0xFA, 0x49, 0x75, 0xE6, 0xF4},
         {0x00, 0xFA, 0x8B, 0x06, 0x11, 0xC2, 0x66, 0x19, 0xFA, 0x30, 0xE2, 0x03, 0xD3,
          0x8A, 0x56, 0x01, 0x83, 0xC6, 0x03, 0x38, 0xFA, 0x49, 0x75, 0xE8, 0xF4},
         [](InterpMachine& m, bool is32, uint32_t) {
             Cpu& c = m.cpu;
             const uint32_t data = Data(is32, 0xFF00, 0x9FF00);
             const uint32_t base = is32 ? 0 : c.seg[SEG_DS].base;
             for (uint32_t k = 0; k < 0x100; ++k) m.Ram()[base + data + k] = uint8_t(k * 77 + 0x9C);
             c.regs[6] = data;
             c.regs[1] = 200;
             c.regs[2] = 0x7F0000AB;
             c.regs[3] = 0x1234C678;
             c.regs[7] = 0x00C0FFEE;
         }},
        // The identifier hash over a name of letters and digits to the
        // space after it. EAX, ECX and EBP held.
        {"a hash over a name and its characters' class test", kNameHash16, kNameHash32,
         [](InterpMachine& m, bool is32, uint32_t) {
             Cpu& c = m.cpu;
             const uint32_t data = Data(is32, 0x200, 0x50100);
             const uint32_t base = is32 ? 0 : c.seg[SEG_DS].base;
             const char kName[] = "abcdefghijklmnopqrstuvwxyz0123456789_";
             for (uint32_t k = 0; k < 900; ++k) m.Ram()[base + data + k] = uint8_t(kName[(k * 7) % 36]);
             m.Ram()[base + data + 900] = ' ';
             c.regs[6] = data;
             c.regs[0] = 'q';
             c.regs[3] = 0xABCDEF00;
             c.regs[5] = 0x811C9DC5;
         },
         true, 0, 0x23},
    };
    RunBodies(bodies, {Mode::kReal, Mode::kFlat32, Mode::kPaged32});
}

// Shifts and rotates by a constant of such a run's held registers, their
// flags left to the exits, straight on their host registers: the slot
// keeps the operand where a read right after the shift is refused or
// faults (its flags then worked out from there) and an ADC reads the
// shift's carry across that read, and a JZ branches on a shift's own host
// flags.
TEST(DynarecHeldRunRegisters, ShiftsOfHeldRegistersMatchTheInterpreter) {
    const Body bodies[] = {
        // top: add eax,edx ; rol edx,5 ; shr eax,2 ; mov ebx,[esi] ;
        // adc eax,ebx ; sar edx,1 ; ror ebx,7 ; xor edx,ebx ; shl ebx,4 ;
        // jz over ; add eax,ebx ; over: add esi,3 ; dec ecx ; jnz top ; hlt:
        // 32-bit, misaligned reads walking into the video memory at A0000h,
        // which the fast path refuses; real mode, a dword read at offset
        // FFFFh, whose fault's handler moves SI on. EAX, EBX and EDX held.
        {"shifts and rotates with reads refused and a fault taken",
         {0x66, 0x01, 0xD0, 0x66, 0xC1, 0xC2, 0x05, 0x66, 0xC1, 0xE8, 0x02, 0x66, 0x8B, 0x1C, 0x66,
          0x11, 0xD8, 0x66, 0xD1, 0xFA, 0x66, 0xC1, 0xCB, 0x07, 0x66, 0x31, 0xDA, 0x66, 0xC1, 0xE3,
          0x04, 0x74, 0x03, 0x66, 0x01, 0xD8, 0x83, 0xC6, 0x03, 0x66, 0x49, 0x75, 0xD5, 0xF4},
         {0x01, 0xD0, 0xC1, 0xC2, 0x05, 0xC1, 0xE8, 0x02, 0x8B, 0x1E, 0x11, 0xD8, 0xD1, 0xFA, 0xC1, 0xCB, 0x07,
          0x31, 0xDA, 0xC1, 0xE3, 0x04, 0x74, 0x02, 0x01, 0xD8, 0x83, 0xC6, 0x03, 0x49, 0x75, 0xE0, 0xF4},
         [](InterpMachine& m, bool is32, uint32_t) {
             Cpu& c = m.cpu;
             const uint32_t data = Data(is32, 0xFF00, 0x9FF00);
             const uint32_t base = is32 ? 0 : c.seg[SEG_DS].base;
             for (uint32_t k = 0; k < 0x100; ++k) m.Ram()[base + data + k] = uint8_t(k * 53 + 0x11);
             c.regs[6] = data;
             c.regs[1] = 200;
             c.regs[0] = 0x811C9DC5;
             c.regs[2] = 0x7F0000AB;
         },
         true,
         0,
         0x0D},
    };
    RunBodies(bodies, {Mode::kReal, Mode::kFlat32, Mode::kPaged32});
}

// A loop whose first member, just past the label its jump back lands on, is
// a compare a SETcc reads (a C tokenizer's string scan): the compare keeps
// no operands, the SETcc taking its host flags on every way in, and the
// block is made once. The scan's reads walk a string of escapes and plain
// bytes to its closing quote, on one page or across a page's end.
TEST(DynarecHeldRunRegisters, ALoopsFirstCompareLeavesItsSetccTheHostsFlags) {
    // top: cmp al,5Ch ; sete al ; and eax,0FFh ; add eax,ebx
    //      movsx ebx,byte [eax] ; add ecx,ebx ; lea ebx,[eax+1]
    //      mov al,[eax+1] ; cmp al,22h ; jne top ; hlt
    const Bytes scan = {0x3C, 0x5C, 0x0F, 0x94, 0xC0, 0x25, 0xFF, 0x00, 0x00, 0x00, 0x01, 0xD8, 0x0F, 0xBE,
                        0x18, 0x01, 0xD9, 0x8D, 0x58, 0x01, 0x8A, 0x40, 0x01, 0x3C, 0x22, 0x75, 0xE5, 0xF4};
    for (const uint32_t at : {0x40000u, 0x40F80u}) {
        const auto setup = [at](InterpMachine& m, bool, uint32_t) {
            Cpu& c = m.cpu;
            for (uint32_t k = 0; k < 0x3F0; ++k) m.Ram()[at + k] = k % 7 == 3 ? 0x5C : uint8_t('a' + k % 23);
            m.Ram()[at + 0x3F0] = 0x22;
            c.regs[3] = at;
            c.regs[0] = 'q';
            c.regs[1] = 0;
        };
        const Body bodies[] = {{"a string scan", {}, scan, setup}};
        RunBodies(bodies, {Mode::kFlat32, Mode::kPaged32});
        if (testing::Test::HasFatalFailure()) return;
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message()
                         << "string at " << std::hex << at << ", slices up to " << std::dec << slice);
            Twin t(Mode::kFlat32, 5, Timing::kPentium);
            Dynarec& d = *t.a.cpu.dynarec;
            d.compile_threshold = 3;
            const uint32_t top = t.CodeAddress();
            t.Each([&](InterpMachine& m) { setup(m, true, top); });
            t.Place(scan);
            RunLoopToItsHalt(t, slice, false, 0);
            ASSERT_FALSE(testing::Test::HasFatalFailure());
            EXPECT_GT(d.unseen_flag_saves, 0u);
            EXPECT_EQ(d.blocks_made_with_every_save, 0u) << "the SETcc read the compare's slot";
        }
    }
}

// The fully timed 486 loops' runs that are a whole loop of register forms
// (the cache's, LEA, shifts by a constant) and conditional jumps hold the
// registers their passes carry from one into the next, ahead of one used
// more but written first in each pass, and write every change of them
// through to memory: a slice's end at any member (the run's first check,
// the limit before the next pass, a hammock's taken way going one by one),
// an interrupt between slices, the loop's end and the code after it, the
// outer loop coming back into the run, byte and word writes of a held
// register and a hammock whose skipped members are selected at the join
// or taken out of line all leave the processor as the interpreter does.
TEST(DynarecHeldRunRegisters, FullyTimed486RunsHoldingRegistersMatchTheInterpreter) {
    const Body bodies[] = {
        // outer: mov eax,40000000h ; xor edx,edx ; mov ecx,esi ; top: lea
        // ebx,[eax+edx] ; shr edx,1 ; cmp ecx,ebx ; jb skip ; sub ecx,ebx ;
        // add edx,eax ; skip: shr eax,2 ; jne top ; add esi,edx ; add
        // esi,12345h ; dec edi ; jnz outer ; hlt (an integer square root:
        // its hammock selected at the join; EBX, written first, not held).
        {"an integer square root",
         {0x66, 0xB8, 0x00, 0x00, 0x00, 0x40, 0x66, 0x31, 0xD2, 0x66, 0x89, 0xF1, 0x66, 0x67, 0x8D, 0x1C, 0x10, 0x66,
          0xD1, 0xEA, 0x66, 0x39, 0xD9, 0x72, 0x06, 0x66, 0x29, 0xD9, 0x66, 0x01, 0xC2, 0x66, 0xC1, 0xE8, 0x02, 0x75,
          0xE7, 0x66, 0x01, 0xD6, 0x66, 0x81, 0xC6, 0x45, 0x23, 0x01, 0x00, 0x66, 0x4F, 0x75, 0xCD, 0xF4},
         {0xB8, 0x00, 0x00, 0x00, 0x40, 0x31, 0xD2, 0x89, 0xF1, 0x8D, 0x1C, 0x10, 0xD1,
          0xEA, 0x39, 0xD9, 0x72, 0x04, 0x29, 0xD9, 0x01, 0xC2, 0xC1, 0xE8, 0x02, 0x75,
          0xEE, 0x01, 0xD6, 0x81, 0xC6, 0x45, 0x23, 0x01, 0x00, 0x4F, 0x75, 0xDA, 0xF4},
         [](InterpMachine& m, bool, uint32_t) {
             m.cpu.regs[6] = 0x7FFF1234;
             m.cpu.regs[7] = 60;
         },
         true,
         0,
         0,
         0x07,
         0x08},
        // top: mov ebx,eax ; shl ebx,13 ; xor eax,ebx ; mov ebx,eax ; shr
        // ebx,17 ; xor eax,ebx ; mov ebx,eax ; shl ebx,5 ; xor eax,ebx ; adc
        // edx,0 ; add dx,ax ; add dl,al ; dec ecx ; jnz top ; hlt (16-bit:
        // the dword forms prefixed): an xorshift whose EBX, used most, is
        // written first; EDX written by its dword, word and byte, the byte
        // last in a pass, which the ways out at the pass's end find in memory.
        {"an xorshift and byte and word writes",
         {0x66, 0x89, 0xC3, 0x66, 0xC1, 0xE3, 0x0D, 0x66, 0x31, 0xD8, 0x66, 0x89, 0xC3, 0x66, 0xC1,
          0xEB, 0x11, 0x66, 0x31, 0xD8, 0x66, 0x89, 0xC3, 0x66, 0xC1, 0xE3, 0x05, 0x66, 0x31, 0xD8,
          0x66, 0x83, 0xD2, 0x00, 0x01, 0xC2, 0x00, 0xC2, 0x66, 0x49, 0x75, 0xD6, 0xF4},
         {0x89, 0xC3, 0xC1, 0xE3, 0x0D, 0x31, 0xD8, 0x89, 0xC3, 0xC1, 0xEB, 0x11, 0x31, 0xD8, 0x89, 0xC3, 0xC1,
          0xE3, 0x05, 0x31, 0xD8, 0x83, 0xD2, 0x00, 0x66, 0x01, 0xC2, 0x00, 0xC2, 0x49, 0x75, 0xE0, 0xF4},
         [](InterpMachine& m, bool, uint32_t) {
             m.cpu.regs[0] = 0x2545F491;
             m.cpu.regs[1] = 700;
             m.cpu.regs[2] = 0x00FFFFF0;
         },
         true,
         0,
         0,
         0x07,
         0x08},
        // top: add eax,9E3779B9h ; cmp eax,edx ; jb skip ; sub eax,edx ;
        // inc ebx ; add edx,ebx ; shl edi,1 ; skip: rol eax,3 ; dec ecx ;
        // jnz top ; hlt (16-bit: prefixed): a hammock of four registers'
        // writes, its taken way out of line back to the join.
        {"a hammock taken out of line",
         {0x66, 0x05, 0xB9, 0x79, 0x37, 0x9E, 0x66, 0x39, 0xD0, 0x72, 0x0B, 0x66, 0x29, 0xD0, 0x66, 0x43,
          0x66, 0x01, 0xDA, 0x66, 0xD1, 0xE7, 0x66, 0xC1, 0xC0, 0x03, 0x66, 0x49, 0x75, 0xE2, 0xF4},
         {0x05, 0xB9, 0x79, 0x37, 0x9E, 0x39, 0xD0, 0x72, 0x07, 0x29, 0xD0, 0x43,
          0x01, 0xDA, 0xD1, 0xE7, 0xC1, 0xC0, 0x03, 0x49, 0x75, 0xEA, 0xF4},
         [](InterpMachine& m, bool, uint32_t) {
             m.cpu.regs[0] = 0x12345678;
             m.cpu.regs[1] = 600;
             m.cpu.regs[2] = 0x80000000;
             m.cpu.regs[3] = 0;
             m.cpu.regs[7] = 0x1357;
         },
         true,
         0,
         0,
         0x0D,
         0x82},
        // top: mov ebx,edx ; xor ebx,5A5A5A5Ah ; mov edx,eax ; lea
        // eax,[eax+ecx*2] ; dec ecx ; jnz top ; add eax,ebx ; hlt (16-bit:
        // prefixed): a move between two held registers and a LEA into a held
        // register of held ones, each its register's last write in a pass,
        // which the ways out at the pass's end find in memory.
        {"a LEA and moves between held registers",
         {0x66, 0x89, 0xD3, 0x66, 0x81, 0xF3, 0x5A, 0x5A, 0x5A, 0x5A, 0x66, 0x89, 0xC2,
          0x66, 0x67, 0x8D, 0x04, 0x48, 0x66, 0x49, 0x75, 0xEA, 0x66, 0x01, 0xD8, 0xF4},
         {0x89, 0xD3, 0x81, 0xF3, 0x5A, 0x5A, 0x5A, 0x5A, 0x89, 0xC2, 0x8D, 0x04, 0x48, 0x49, 0x75, 0xF0, 0x01, 0xD8,
          0xF4},
         [](InterpMachine& m, bool, uint32_t) {
             m.cpu.regs[0] = 1;
             m.cpu.regs[1] = 800;
             m.cpu.regs[2] = 0x1234;
         },
         true,
         0,
         0,
         0x07,
         0x08},
    };
    RunBodies(bodies, {Mode::kReal, Mode::kFlat32, Mode::kPaged32});
}

// The same loops with reads, writes and ALU operations of memory and SETccs
// of registers among their members: the accesses' own registers (R11, and
// RSI where a loop of one access keeps its noted start there) leave fewer
// host registers, the passes carried through memory before (a byte read
// into AL and the dword read of EAX after it, C32TOK's identifier hash)
// go through a held one, and a slice's end at an access's check, its
// charge or the SETcc's outcome, an interrupt between slices and the
// loop's end all find every register in memory as the interpreter leaves it.
TEST(DynarecHeldRunRegisters, FullyTimed486RunsWithAccessesHoldingRegistersMatchTheInterpreter) {
    const Body bodies[] = {
        // The identifier hash up to the identifier's end, EAX held.
        {"an identifier hash", kNameHash16, kNameHash32,
         [](InterpMachine& m, bool is32, uint32_t) {
             Cpu& c = m.cpu;
             const uint32_t at = Data(is32, 0x200, 0x50100);
             c.regs[0] = 'k';
             c.regs[5] = 0x811C9DC5;
             c.regs[6] = at;
             const uint32_t base = is32 ? 0 : c.seg[SEG_DS].base;
             static const char kIdentifier[] = "abcdefghijklmnopqrstuvwxyz0123456789";
             for (uint32_t k = 1; k <= 600; ++k) m.Ram()[base + at + k] = uint8_t(kIdentifier[(k * 7) % 36]);
             m.Ram()[base + at + 601] = ' ';
         },
         true, 0, 0, 0x01, 0x08},
        // top: mov al,[esi] ; add edx,eax ; rol edx,5 ; add [edi],dl ; inc
        // esi ; dec ecx ; jnz top ; hlt (16-bit: [si] and [di], EDX's forms
        // prefixed): two accesses, a byte read into a held register and a
        // read-modify-write of memory by one's low byte.
        {"a byte read and a memory sum",
         {0x8A, 0x04, 0x66, 0x01, 0xC2, 0x66, 0xC1, 0xC2, 0x05, 0x00, 0x15, 0x46, 0x49, 0x75, 0xF1, 0xF4},
         {0x8A, 0x06, 0x01, 0xC2, 0xC1, 0xC2, 0x05, 0x00, 0x17, 0x46, 0x49, 0x75, 0xF3, 0xF4},
         [](InterpMachine& m, bool is32, uint32_t) {
             Cpu& c = m.cpu;
             const uint32_t at = Data(is32, 0x200, 0x50100);
             c.regs[0] = 0x12345678;
             c.regs[1] = 500;
             c.regs[2] = 0x9E3779B9;
             c.regs[6] = at;
             c.regs[7] = Data(is32, 0x4000, 0x54000);
             const uint32_t base = is32 ? 0 : c.seg[SEG_DS].base;
             for (uint32_t k = 0; k < 520; ++k) m.Ram()[base + at + k] = uint8_t(k * 37 + 11);
         },
         true,
         0,
         0,
         0x04,
         0},
        // top: add ebx,eax ; cmp [esi],edx ; setb al ; add esi,4 ; dec ecx ;
        // jnz top ; hlt (16-bit: all but the SETcc and DEC CX prefixed): a
        // SETcc into a held register, its outcome the byte it stored.
        {"a SETcc into a held register",
         {0x66, 0x01, 0xC3, 0x66, 0x67, 0x39, 0x16, 0x0F, 0x92, 0xC0, 0x66, 0x83, 0xC6, 0x04, 0x49, 0x75, 0xEF, 0xF4},
         {0x01, 0xC3, 0x39, 0x16, 0x0F, 0x92, 0xC0, 0x83, 0xC6, 0x04, 0x49, 0x75, 0xF3, 0xF4},
         [](InterpMachine& m, bool is32, uint32_t) {
             Cpu& c = m.cpu;
             const uint32_t at = Data(is32, 0x200, 0x50100);
             c.regs[0] = 0xFFFFFF00;
             c.regs[1] = 400;
             c.regs[2] = 0x80000000;
             c.regs[6] = at;
             const uint32_t base = is32 ? 0 : c.seg[SEG_DS].base;
             for (uint32_t k = 0; k < 410; ++k) {
                 const uint32_t v = k * 0x9E3779B9u;
                 std::memcpy(m.Ram() + base + at + k * 4, &v, 4);
             }
         },
         true,
         0,
         0,
         0x01,
         0},
    };
    RunBodies(bodies, {Mode::kReal, Mode::kFlat32, Mode::kPaged32});
}
