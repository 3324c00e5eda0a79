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
