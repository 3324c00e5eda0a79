// Blocks that hold no guest register keep a host copy of each dword they
// just stored to a register's field, and the next instructions take the
// register from that copy instead of reading the field back: also past a
// store's check against the block's own bytes (whose exit leaves the
// block) and from one index's step of a string element to the other's
// (which share the step worked out from DF once). Loops whose addresses
// come from an index just stepped or stored, in both directions, with
// stores into the loop's own bytes, compiled and interpreted
// (dynarec_twin.h) in real mode, 16-bit protected mode, flat and paged
// 32-bit code, on every run loop, in slices of 1-6 cycles and of up to
// 300, on the Pentium loop with interrupts taken between slices too.
// A register such a block writes again before anything reads its field
// from memory or leaves the block reaches memory once: the loops write
// registers over and over at every width, AH/BH forms between, and fault
// on an access between two writes of one. A byte or word stored at the low
// end of a register with a copy goes into the copy as well, and a byte
// loaded from memory into a register's low end makes the copy of the whole
// register, read from its field before the byte's store.

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>

#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

const Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                           Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

constexpr uint8_t kVector = 0x1E;

struct Body {
    const char* what;
    Bytes code16, code32;  // the loop from `top` on and its HLT
    // Registers and memory for the loop; top: the linear address of `top`.
    std::function<void(InterpMachine&, Mode, uint32_t top)> setup;
    std::initializer_list<Mode> modes;
    // Checks the interpreted machine once it halted (none: nothing more).
    std::function<void(const InterpMachine&, Mode)> after = {};
};

// The data's offset in DS (16-bit code) or its linear address.
uint32_t Data(Mode mode, uint32_t off16, uint32_t linear32) { return Is32(mode) ? linear32 : off16; }

// The linear address of DS's offset off.
uint8_t* At(InterpMachine& m, Mode mode, uint32_t off) {
    return m.Ram() + (Is32(mode) ? 0 : m.cpu.seg[SEG_DS].base) + off;
}

void RunBodies(std::initializer_list<Body> bodies) {
    for (const Body& body : bodies) {
        for (const Mode mode : body.modes) {
            const bool is32 = Is32(mode);
            uint64_t compiled = 0;
            for (const Timing timing : kTimings) {
                for (const bool interrupts : {false, true}) {
                    if (interrupts && (timing != Timing::kPentium || mode == Mode::kProtected16)) continue;
                    for (const uint32_t slice : {6u, 300u}) {
                        SCOPED_TRACE(testing::Message()
                                     << body.what << ", mode " << int(mode) << ", loop " << int(timing)
                                     << (interrupts ? ", interrupts" : "") << ", slices up to " << slice);
                        Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                        t.a.cpu.dynarec->compile_threshold = 3;
                        if (interrupts) CountingInterruptHandler(t, is32, kVector);
                        if (!is32) RealHandler(t, 13, {0x46});
                        if (mode == Mode::kPaged32 && !interrupts)
                            t.Each([](InterpMachine& m) { InstallFaultHandler(m); });
                        Bytes code = is32 ? body.code32 : body.code16;
                        if (interrupts) code.insert(code.begin(), 0xFB);  // sti
                        const uint32_t top = t.CodeAddress() + (interrupts ? 1 : 0);
                        t.Each([&](InterpMachine& m) {
                            m.cpu.regs[5] = 0;
                            body.setup(m, mode, top);
                        });
                        t.Place(code);
                        RunLoopToItsHalt(t, slice, interrupts, kVector);
                        ASSERT_FALSE(testing::Test::HasFatalFailure());
                        if (body.after) body.after(t.b, mode);
                        compiled += t.a.cpu.dynarec->block_instructions;
                    }
                }
            }
            SCOPED_TRACE(testing::Message() << body.what << ", mode " << int(mode));
            EXPECT_GT(compiled, 1000u) << "the loop ran compiled";
        }
    }
}

const std::initializer_list<Mode> kAllModes = {Mode::kReal, Mode::kProtected16, Mode::kFlat32, Mode::kPaged32};

// A string of n bytes, none zero, at DS:from, with zero bytes on both ends.
void PutString(InterpMachine& m, Mode mode, uint32_t from, uint32_t n) {
    uint8_t* p = At(m, mode, from);
    p[-1] = 0;
    for (uint32_t i = 0; i < n; ++i) p[i] = uint8_t(i * 7 % 251 + 1);
    p[n] = 0;
}

}  // namespace

TEST(DynarecRegisterCopies, AddressesFromIndexesJustSteppedMatchTheInterpreter) {
    RunBodies({
        // top: movsb ; cmp byte [esi],0 ; jne top ; hlt (a word copied to
        // its end): the compare's address is the index MOVSB just stepped.
        {"MOVSB up to a zero byte",
         {0xA4, 0x80, 0x3C, 0x00, 0x75, 0xFA, 0xF4},
         {0xA4, 0x80, 0x3E, 0x00, 0x75, 0xFA, 0xF4},
         [](InterpMachine& m, Mode mode, uint32_t) {
             m.cpu.regs[6] = Data(mode, 0x1000, 0x51000);
             m.cpu.regs[7] = Data(mode, 0x3000, 0x53000);
             PutString(m, mode, m.cpu.regs[6], 700);
         },
         kAllModes},
        // The same backwards (std before the loop, cld after it).
        {"MOVSB down to a zero byte",
         {0xFD, 0xA4, 0x80, 0x3C, 0x00, 0x75, 0xFA, 0xFC, 0xF4},
         {0xFD, 0xA4, 0x80, 0x3E, 0x00, 0x75, 0xFA, 0xFC, 0xF4},
         [](InterpMachine& m, Mode mode, uint32_t) {
             m.cpu.regs[6] = Data(mode, 0x1000 + 699, 0x51000 + 699);
             m.cpu.regs[7] = Data(mode, 0x3800, 0x53800);
             PutString(m, mode, Data(mode, 0x1000, 0x51000), 700);
         },
         kAllModes},
        // std ; top: lodsw / lodsd ; stosw / stosd ; dec (e)cx ; jnz top ;
        // cld ; hlt (16-bit code: words; 32-bit: dwords).
        {"LODS and STOS backwards",
         {0xFD, 0xAD, 0xAB, 0x49, 0x75, 0xFB, 0xFC, 0xF4},
         {0xFD, 0xAD, 0xAB, 0x49, 0x75, 0xFB, 0xFC, 0xF4},
         [](InterpMachine& m, Mode mode, uint32_t) {
             m.cpu.regs[6] = Data(mode, 0x2000, 0x52000);
             m.cpu.regs[7] = Data(mode, 0x4000, 0x56000);
             m.cpu.regs[1] = 500;
             PutString(m, mode, Data(mode, 0x1000, 0x51000), 0x1100);
         },
         kAllModes},
        // std ; top: movsw / movsd ; mov (e)ax,[(e)si+2 / +4] ;
        // add [(e)di+2 / +4],(e)ax ; dec (e)cx ; jnz top ; cld ; hlt: both
        // indexes' copies with a displacement.
        {"MOVS backwards, then both indexes with displacements",
         {0xFD, 0xA5, 0x8B, 0x44, 0x02, 0x01, 0x45, 0x02, 0x49, 0x75, 0xF6, 0xFC, 0xF4},
         {0xFD, 0xA5, 0x8B, 0x46, 0x04, 0x01, 0x47, 0x04, 0x49, 0x75, 0xF6, 0xFC, 0xF4},
         [](InterpMachine& m, Mode mode, uint32_t) {
             m.cpu.regs[6] = Data(mode, 0x2000, 0x52000);
             m.cpu.regs[7] = Data(mode, 0x4000, 0x56000);
             m.cpu.regs[1] = 400;
             PutString(m, mode, Data(mode, 0x1000, 0x51000), 0x1100);
         },
         kAllModes},
        // top: add (e)si,(e)bx ; mov [(e)di],al ; mov al,[(e)si] ;
        // inc (e)di ; dec (e)cx ; jnz top ; hlt: the load's address is a
        // register stored before another store's check.
        {"an address register stored before a store",
         {0x01, 0xDE, 0x88, 0x05, 0x8A, 0x04, 0x47, 0x49, 0x75, 0xF6, 0xF4},
         {0x01, 0xDE, 0x88, 0x07, 0x8A, 0x06, 0x47, 0x49, 0x75, 0xF6, 0xF4},
         [](InterpMachine& m, Mode mode, uint32_t) {
             m.cpu.regs[6] = Data(mode, 0x1000, 0x51000);
             m.cpu.regs[7] = Data(mode, 0x5000, 0x55000);
             m.cpu.regs[3] = 3;
             m.cpu.regs[1] = 900;
             PutString(m, mode, m.cpu.regs[6], 0x1000);
         },
         kAllModes},
        // outer: mov ecx,50 ; mov esi,51000h ; top: mov eax,[esi] ;
        // mov edx,eax ; add esi,4 ; dec ecx ; jnz top ; dec edi ;
        // jnz outer ; hlt: the copies made before `top` are not those the
        // jump back brings there (EDX's copy where ESI's was).
        {"a loop entered with other copies than its jump back brings",
         {},
         {0xB9, 0x32, 0x00, 0x00, 0x00, 0xBE, 0x00, 0x10, 0x05, 0x00, 0x8B, 0x06,
          0x89, 0xC2, 0x83, 0xC6, 0x04, 0x49, 0x75, 0xF6, 0x4F, 0x75, 0xE9, 0xF4},
         [](InterpMachine& m, Mode mode, uint32_t) {
             m.cpu.regs[7] = 30;
             PutString(m, mode, 0x51000, 0x200);
         },
         {Mode::kFlat32, Mode::kPaged32}},
    });
}

TEST(DynarecRegisterCopies, StoresIntoTheLoopsOwnBytesMatchTheInterpreter) {
    RunBodies({
        // top: inc (e)di ; mov al,[(e)di] ; mov [(e)di],al ;
        // movzx (e)bx,byte [(e)di] ; add (e)dx,(e)bx ; dec (e)cx ; jnz top ;
        // hlt: (E)DI walks from before the loop through its bytes and past
        // them, each store writing back the byte there, so the store's
        // check leaves the block while the next address is EDI's copy.
        {"bytes of the loop written back over it",
         {0x47, 0x8A, 0x05, 0x88, 0x05, 0x0F, 0xB6, 0x1D, 0x01, 0xDA, 0x49, 0x75, 0xF3, 0xF4},
         {0x47, 0x8A, 0x07, 0x88, 0x07, 0x0F, 0xB6, 0x1F, 0x01, 0xDA, 0x49, 0x75, 0xF3, 0xF4},
         [](InterpMachine& m, Mode mode, uint32_t top) {
             // (Real mode: DS is the code's segment.)
             if (mode == Mode::kReal) m.cpu.LoadRealModeSegment(SEG_DS, uint16_t(m.cpu.seg[SEG_CS].selector));
             const uint32_t base = Is32(mode) ? 0 : m.cpu.seg[SEG_DS].base;
             m.cpu.regs[7] = top - base - 40;
             m.cpu.regs[1] = 70;
         },
         {Mode::kReal, Mode::kFlat32, Mode::kPaged32}},
    });
}

TEST(DynarecRegisterCopies, RegistersWrittenOverAndOverMatchTheInterpreter) {
    const auto counted = [](uint32_t n) {
        return [n](InterpMachine& m, Mode, uint32_t) {
            m.cpu.regs[0] = 0x7F4A7C15;
            m.cpu.regs[1] = n;
            m.cpu.regs[2] = 0x1234;
        };
    };
    RunBodies({
        // top: mov ebx,eax ; shl ebx,13 ; xor eax,ebx ; mov ebx,eax ;
        // shr ebx,17 ; xor eax,ebx ; mov ebx,eax ; shl ebx,5 ;
        // xor eax,ebx ; add edx,eax ; dec (e)cx ; jnz top ; hlt: EBX
        // written six times and EAX three between reads of their copies
        // (16-bit code: the same through 66h, the count in CX).
        {"a generator's shifts and XORs",
         {0x66, 0x89, 0xC3, 0x66, 0xC1, 0xE3, 0x0D, 0x66, 0x31, 0xD8, 0x66, 0x89, 0xC3,
          0x66, 0xC1, 0xEB, 0x11, 0x66, 0x31, 0xD8, 0x66, 0x89, 0xC3, 0x66, 0xC1, 0xE3,
          0x05, 0x66, 0x31, 0xD8, 0x66, 0x01, 0xC2, 0x49, 0x75, 0xDC, 0xF4},
         {0x89, 0xC3, 0xC1, 0xE3, 0x0D, 0x31, 0xD8, 0x89, 0xC3, 0xC1, 0xEB, 0x11, 0x31, 0xD8,
          0x89, 0xC3, 0xC1, 0xE3, 0x05, 0x31, 0xD8, 0x01, 0xC2, 0x49, 0x75, 0xE6, 0xF4},
         counted(600),
         kAllModes},
        // The same without 66h: word registers in 16-bit code.
        {"the generator's steps on words",
         {0x89, 0xC3, 0xC1, 0xE3, 0x0D, 0x31, 0xD8, 0x89, 0xC3, 0xC1, 0xEB, 0x05, 0x31, 0xD8,
          0x89, 0xC3, 0xC1, 0xE3, 0x03, 0x31, 0xD8, 0x01, 0xC2, 0x49, 0x75, 0xE6, 0xF4},
         {},
         counted(600),
         {Mode::kReal, Mode::kProtected16}},
        // top: mov bh,dl ; mov ebx,eax ; mov bh,dl ; shl ebx,3 ; mov ah,bh ;
        // add eax,ebx ; xor edx,eax ; dec (e)cx ; jnz top ; hlt: a byte
        // written under a whole register written after it, a whole one
        // with a byte over part of it, both read back whole and as BH
        // (16-bit code: words and bytes).
        {"whole registers and their high bytes",
         {0x88, 0xD7, 0x89, 0xC3, 0x88, 0xD7, 0xC1, 0xE3, 0x03, 0x88, 0xFC, 0x01, 0xD8, 0x31, 0xC2, 0x49, 0x75, 0xEE,
          0xF4},
         {0x88, 0xD7, 0x89, 0xC3, 0x88, 0xD7, 0xC1, 0xE3, 0x03, 0x88, 0xFC, 0x01, 0xD8, 0x31, 0xC2, 0x49, 0x75, 0xEE,
          0xF4},
         counted(600),
         kAllModes},
        // top: mov bl,dl ; lea ebx,[ebx+ecx*2] (16-bit code: lea bx,[bx+si]) ;
        // add edx,ebx ; dec (e)cx ; jnz top ; hlt: an address read from a
        // field a byte was just stored into, then written whole.
        {"an address through a register a byte was stored into",
         {0x88, 0xD3, 0x8D, 0x18, 0x01, 0xDA, 0x49, 0x75, 0xF7, 0xF4},
         {0x88, 0xD3, 0x8D, 0x1C, 0x4B, 0x01, 0xDA, 0x49, 0x75, 0xF6, 0xF4},
         [](InterpMachine& m, Mode, uint32_t) {
             m.cpu.regs[1] = 600;
             m.cpu.regs[2] = 0x5A5A;
             m.cpu.regs[6] = 0x321;
         },
         kAllModes},
        // top: mov ebx,eax ; mov bl,dl ; add eax,ebx ; xor ebx,ebx ;
        // mov bl,al ; lea ebx,[edx+ebx*2] ; add edx,ebx ; mov ebx,edx ;
        // mov bx,ax ; xor edx,ebx ; rol eax,7 ; dec (e)cx ; jnz top ; hlt:
        // the low byte or word of a register written right after the whole
        // of it (a zero extension without MOVZX among them), then read
        // whole, as an operand and as an address (16-bit code: the same
        // through 66h and 67h, the word move a whole register there).
        {"low bytes and words over a register just written whole",
         {0x66, 0x89, 0xC3, 0x88, 0xD3, 0x66, 0x01, 0xD8, 0x66, 0x31, 0xDB, 0x88, 0xC3,
          0x66, 0x67, 0x8D, 0x1C, 0x5A, 0x66, 0x01, 0xDA, 0x66, 0x89, 0xD3, 0x89, 0xC3,
          0x66, 0x31, 0xDA, 0x66, 0xC1, 0xC0, 0x07, 0x49, 0x75, 0xDC, 0xF4},
         {0x89, 0xC3, 0x88, 0xD3, 0x01, 0xD8, 0x31, 0xDB, 0x88, 0xC3, 0x8D, 0x1C, 0x5A, 0x01, 0xDA,
          0x89, 0xD3, 0x66, 0x89, 0xC3, 0x31, 0xDA, 0xC1, 0xC0, 0x07, 0x49, 0x75, 0xE4, 0xF4},
         counted(600),
         kAllModes},
        // top: movsb ; inc (e)si ; dec (e)si ; dec (e)cx ; jnz top ; hlt:
        // the indexes walk from before the loop through its bytes and past
        // them, each byte copied onto itself, so the copy's check against
        // the block's own bytes leaves between the index's step and its
        // next write.
        {"a copy over the loop between two writes of its index",
         {0xA4, 0x46, 0x4E, 0x49, 0x75, 0xFA, 0xF4},
         {0xA4, 0x46, 0x4E, 0x49, 0x75, 0xFA, 0xF4},
         [](InterpMachine& m, Mode mode, uint32_t top) {
             // (Real mode: DS and ES are the code's segment.)
             if (mode == Mode::kReal) {
                 m.cpu.LoadRealModeSegment(SEG_DS, uint16_t(m.cpu.seg[SEG_CS].selector));
                 m.cpu.LoadRealModeSegment(SEG_ES, uint16_t(m.cpu.seg[SEG_CS].selector));
             }
             const uint32_t base = Is32(mode) ? 0 : m.cpu.seg[SEG_DS].base;
             m.cpu.regs[6] = m.cpu.regs[7] = top - base - 40;
             m.cpu.regs[1] = 70;
         },
         {Mode::kReal, Mode::kFlat32, Mode::kPaged32}},
    });
}

TEST(DynarecRegisterCopies, FaultsBetweenTwoWritesOfARegisterMatchTheInterpreter) {
    constexpr uint32_t kPageTable = 0x181000;  // SetFlatPaged's
    RunBodies({
        // top: mov ebx,eax ; shl ebx,5 ; xor eax,ebx ; mov ebx,[(e)si] ;
        // add eax,ebx ; add (e)si,2 ; dec (e)cx ; jnz top ; hlt: the load
        // faults once (a word at FFFFh in real mode, whose handler steps
        // SI on; the page at 6E000h not present in paged mode, whose
        // handler halts), with EBX's field holding the shifted value.
        {"a load faulting between two writes of its register",
         {0x89, 0xC3, 0xC1, 0xE3, 0x05, 0x31, 0xD8, 0x8B, 0x1C, 0x01, 0xD8, 0x83, 0xC6, 0x02, 0x49, 0x75, 0xEF, 0xF4},
         {0x89, 0xC3, 0xC1, 0xE3, 0x05, 0x31, 0xD8, 0x8B, 0x1E, 0x01, 0xD8, 0x83, 0xC6, 0x02, 0x49, 0x75, 0xEF, 0xF4},
         [](InterpMachine& m, Mode mode, uint32_t) {
             m.cpu.regs[0] = 0x13579BDF;
             m.cpu.regs[1] = 1200;
             m.cpu.regs[6] = mode == Mode::kReal ? 0xFA01 : 0x6E000 - 2 * 500;
             if (mode == Mode::kPaged32) {
                 const uint32_t pte = 0x6E000 | 6;
                 std::memcpy(m.Ram() + kPageTable + (0x6E000 >> 12) * 4, &pte, 4);
                 m.cpu.FlushTlb();
             }
         },
         {Mode::kReal, Mode::kPaged32},
         [](const InterpMachine& m, Mode mode) {
             if (mode == Mode::kPaged32)
                 EXPECT_EQ(m.cpu.cr2, 0x6E000u) << "the load faulted";
             else
                 EXPECT_EQ(m.cpu.regs[6] & 1, 0u) << "the load faulted and its handler stepped SI";
         }},
    });
}

TEST(DynarecRegisterCopies, BytesLoadedIntoRegistersReadBackWholeMatchTheInterpreter) {
    const auto walk = [](InterpMachine& m, Mode mode, uint32_t) {
        m.cpu.regs[0] = 0x7F4A7C15;
        m.cpu.regs[1] = 600;
        m.cpu.regs[2] = 0x1234;
        m.cpu.regs[3] = 0x0BADF00D;
        m.cpu.regs[6] = Data(mode, 0x1000, 0x51000);
        PutString(m, mode, m.cpu.regs[6], 0x700);
        const uint8_t direct[] = {0x9C, 0x3B};
        std::memcpy(At(m, mode, Data(mode, 0x1F00, 0x51F00)), direct, 2);
    };
    RunBodies({
        // top: mov al,[(e)si] ; lea ebx,[eax+ecx] ; add edx,ebx ;
        // mov ah,[(e)si+1] ; add edx,eax ; mov bl,[(e)si+2] ; add edx,ebx ;
        // mov al,[1F00h / 51F00h] ; xor edx,eax ; rol edx,3 ; inc (e)si ;
        // dec (e)cx ; jnz top ; hlt: a byte loaded into AL, read whole at
        // once; AH loaded under it; BL into a register with a copy; AL
        // from a direct offset (16-bit code: the dword forms through 66h
        // and 67h).
        {"low and high bytes loaded, then their registers read whole",
         {0x8A, 0x04, 0x66, 0x67, 0x8D, 0x1C, 0x08, 0x66, 0x01, 0xDA, 0x8A, 0x64, 0x01,
          0x66, 0x01, 0xC2, 0x8A, 0x5C, 0x02, 0x66, 0x01, 0xDA, 0xA0, 0x00, 0x1F, 0x66,
          0x31, 0xC2, 0x66, 0xC1, 0xC2, 0x03, 0x46, 0x49, 0x75, 0xDC, 0xF4},
         {0x8A, 0x06, 0x8D, 0x1C, 0x08, 0x01, 0xDA, 0x8A, 0x66, 0x01, 0x01, 0xC2, 0x8A, 0x5E, 0x02, 0x01,
          0xDA, 0xA0, 0x00, 0x1F, 0x05, 0x00, 0x31, 0xC2, 0xC1, 0xC2, 0x03, 0x46, 0x49, 0x75, 0xE1, 0xF4},
         walk,
         kAllModes},
        // top: mov eax,edx ; mov ebx,ecx ; mov edi,ebx ; mov al,[(e)si] ;
        // add edx,eax ; mov bl,al ; add edx,ebx ; rol edx,5 ; inc (e)si ;
        // dec (e)cx ; jnz top ; hlt: EAX's dword store, not read back, its
        // copy given way to two others before the byte is loaded over it.
        {"a byte loaded over a whole store not yet read back",
         {0x66, 0x89, 0xD0, 0x66, 0x89, 0xCB, 0x66, 0x89, 0xDF, 0x8A, 0x04, 0x66, 0x01, 0xC2,
          0x88, 0xC3, 0x66, 0x01, 0xDA, 0x66, 0xC1, 0xC2, 0x05, 0x46, 0x49, 0x75, 0xE5, 0xF4},
         {0x89, 0xD0, 0x89, 0xCB, 0x89, 0xDF, 0x8A, 0x06, 0x01, 0xC2, 0x88,
          0xC3, 0x01, 0xDA, 0xC1, 0xC2, 0x05, 0x46, 0x49, 0x75, 0xEB, 0xF4},
         walk,
         kAllModes},
        // top: add edx,eax ; mov al,[(e)si] ; inc (e)si ; dec (e)cx ;
        // jnz top ; hlt: the loop's one access, after a register's copy
        // was made (a fully timed 486 run keeps its noted start in RSI
        // there, and only EDI takes copies).
        {"a loop of one byte load",
         {0x66, 0x01, 0xC2, 0x8A, 0x04, 0x46, 0x49, 0x75, 0xF7, 0xF4},
         {0x01, 0xC2, 0x8A, 0x06, 0x46, 0x49, 0x75, 0xF8, 0xF4},
         walk,
         kAllModes},
    });
}

TEST(DynarecRegisterCopies, ATableDispatchOfAByteJustLoadedMatchesTheInterpreter) {
    // top: mov al,[esi] ; inc esi ; disp: cmp al,0C0h ; ja high ;
    // xor ecx,ecx ; mov cl,al ; jmp [ecx*4+58000h] ; h0: add edx,eax ;
    // jmp next ; h1: xor edx,ecx ; jmp next ; h2: rol edx,3 ; jmp next ;
    // h3: sub edx,ecx ; (swap) jmp next ; high: add edx,55h ; next: dec ebx ;
    // jz done ; mov al,[esi] ; inc esi ; jmp disp ; done: hlt. A tokenizer's
    // switch: the byte's copy carried past the branch's way out and the
    // JMP back to the dispatch into the table's index, the way not taken
    // going on with it, the same dispatch to targets that change with the
    // byte and with the table (swap: h3 exchanges the entries of 41h and
    // 42h, so the site goes to h1 and h2 by turns for the same byte).
    const auto code = [](bool swaps) {
        Bytes c = {0x8A, 0x06, 0x46, 0x3C, 0xC0, 0x77, 0x00, 0x31, 0xC9, 0x88, 0xC1, 0xFF, 0x24, 0x8D, 0x00, 0x80, 0x05,
                   0x00, 0x01, 0xC2, 0xEB, 0x00, 0x31, 0xCA, 0xEB, 0x00, 0xC1, 0xC2, 0x03, 0xEB, 0x00, 0x29, 0xCA};
        if (swaps) {
            // mov ecx,[58104h] ; xchg ecx,[58108h] ; mov [58104h],ecx
            const Bytes swap = {0x8B, 0x0D, 0x04, 0x81, 0x05, 0x00, 0x87, 0x0D, 0x08,
                                0x81, 0x05, 0x00, 0x89, 0x0D, 0x04, 0x81, 0x05, 0x00};
            c.insert(c.end(), swap.begin(), swap.end());
        }
        const size_t high = c.size() + 2;
        c.insert(c.end(), {0xEB, 0x00, 0x83, 0xC2, 0x55});
        const size_t next = c.size();
        c.insert(c.end(), {0x4B, 0x74, 0x05, 0x8A, 0x06, 0x46, 0xEB, uint8_t(3 - int(next + 8)), 0xF4});
        c[6] = uint8_t(high - 7);
        for (const size_t jump : {size_t(20), size_t(24), size_t(29), high - 2})
            c[jump + 1] = uint8_t(next - (jump + 2));
        return c;
    };
    const auto setup = [](InterpMachine& m, Mode, uint32_t top) {
        m.cpu.regs[0] = 0x7F4A7C15;
        m.cpu.regs[2] = 0x1234;
        m.cpu.regs[3] = 900;
        m.cpu.regs[6] = 0x51000;
        // The bytes: spaces, letters, digits and bytes past the table.
        const uint8_t kinds[] = {0x20, 0x41, 0x42, 0x30, 0xD0, 0x07, 0x41, 0x20};
        uint32_t x = 12345;
        for (uint32_t i = 0; i < 1000; ++i) {
            x = x * 1103515245u + 12345u;
            m.Ram()[0x51000 + i] = kinds[(x >> 16) % std::size(kinds)];
        }
        // The handlers at top + 18, 22, 26 and 31; 20h, 07h and any byte
        // not named to h0.
        for (uint32_t b = 0; b <= 0xC0; ++b) {
            const uint32_t handler = b == 0x41 ? 22 : b == 0x42 ? 26 : b == 0x30 ? 31 : 18;
            const uint32_t target = top + handler;
            std::memcpy(m.Ram() + 0x58000 + 4 * b, &target, 4);
        }
    };
    RunBodies({
        {"a byte dispatched through a table", {}, code(false), setup, {Mode::kFlat32, Mode::kPaged32}},
        {"a byte dispatched through a table its handler rewrites",
         {},
         code(true),
         setup,
         {Mode::kFlat32, Mode::kPaged32}},
    });
}

TEST(DynarecRegisterCopies, ASwitchsIndexStoredRightBeforeItsJumpMatchesTheInterpreter) {
    // A byte string at 51000h of the cases 1-3, a zero at its end; the
    // table at 58000h names each case's handler, `first` the byte offset
    // from `top` of the HLT the zero leads to.
    const auto cases = [](uint32_t first) {
        return [first](InterpMachine& m, Mode, uint32_t top) {
            m.cpu.regs[0] = 0x7F4A7C15;
            m.cpu.regs[2] = 0x1234;
            m.cpu.regs[3] = 0x0BADF00D;
            m.cpu.regs[6] = 0x51000;
            uint8_t* p = m.Ram() + 0x51000;
            for (uint32_t i = 0; i < 700; ++i) p[i] = uint8_t(i * 7 % 3 + 1);
            p[700] = 0;
            // HLT, then the ADC handler, then the LAHF one, then ADC again.
            const uint32_t table[] = {top + first, top + first + 1, top + first + 5, top + first + 1};
            std::memcpy(m.Ram() + 0x58000, table, sizeof(table));
        };
    };
    // Each handler reads the flags the dispatch's last writer left
    // (adc edx,ecx: CF; lahf: SF, ZF, AF, PF and CF) and jumps back.
    RunBodies({
        // top: mov al,[esi] ; inc esi ; xor ecx,ecx ; mov cl,al ;
        // jmp [ecx*4+58000h] ; hlt ; adc edx,ecx ; jmp top ; lahf ;
        // add edx,eax ; rol edx,3 ; jmp top: the index the JMP's address
        // reads is the register the run stored just before it, its byte
        // merged over a zero.
        {"a switch on a byte merged over XOR ECX,ECX",
         {},
         {0x8A, 0x06, 0x46, 0x31, 0xC9, 0x88, 0xC1, 0xFF, 0x24, 0x8D, 0x00, 0x80, 0x05, 0x00,
          0xF4, 0x11, 0xCA, 0xEB, 0xED, 0x9F, 0x01, 0xC2, 0xC1, 0xC2, 0x03, 0xEB, 0xE5},
         cases(14),
         {Mode::kFlat32, Mode::kPaged32}},
        // The same over SUB ECX,ECX, with CMP BL,BL the flags' last writer.
        {"a switch on a byte merged over SUB ECX,ECX, after CMP BL,BL",
         {},
         {0x8A, 0x06, 0x46, 0x29, 0xC9, 0x88, 0xC1, 0x38, 0xDB, 0xFF, 0x24, 0x8D, 0x00, 0x80, 0x05,
          0x00, 0xF4, 0x11, 0xCA, 0xEB, 0xEB, 0x9F, 0x01, 0xC2, 0xC1, 0xC2, 0x03, 0xEB, 0xE3},
         cases(16),
         {Mode::kFlat32, Mode::kPaged32}},
    });
}
