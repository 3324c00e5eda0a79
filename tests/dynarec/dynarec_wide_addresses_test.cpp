// 32-bit addresses in 16-bit code (the 67h prefix), as DOS extenders' real
// mode sides and 386-aware compilers write them: every shape of a SIB
// address whose registers the block reads from their fields or from host
// copies, against the interpreter on every run loop.

#include <gtest/gtest.h>

#include <string>

#include "dynarec_twin.h"

namespace {

const Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                           Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

// One pass of the loop: each operand address a different shape, EAX and EDX
// folding what they read, ESI moving on by 4 (16 bytes of [ESI*4]).
const Bytes kBody = {
    0x67, 0x66, 0x8B, 0x04, 0xB5, 0x00, 0x20, 0x00, 0x00,  // mov eax,[esi*4+2000h]      index alone, scaled
    0x67, 0x66, 0x03, 0x84, 0xB3, 0xF0, 0xFF, 0xFF, 0xFF,  // add eax,[ebx+esi*4-10h]    base, index, negative disp
    0x67, 0x66, 0x8D, 0x14, 0xB5, 0x00, 0x00, 0x00, 0x00,  // lea edx,[esi*4]            index alone, no disp
    0x66, 0x01, 0xD0,                                      // add eax,edx
    0x67, 0x66, 0x2B, 0x04, 0xAD, 0x00, 0xF0, 0xFF, 0xFF,  // sub eax,[ebp*4-1000h]      EBP an index: DS
    0x67, 0x66, 0x8D, 0x54, 0x6D, 0x10,                    // lea edx,[ebp+ebp*2+10h]    one register twice
    0x67, 0x66, 0x03, 0x54, 0x6D, 0x04,                    // add edx,[ebp+ebp*2+4]      the same through SS
    0x67, 0x66, 0x03, 0x13,                                // add edx,[ebx]              base alone, no disp
    0x67, 0x66, 0x33, 0x97, 0x00, 0x10, 0x00, 0x00,        // xor edx,[edi+1000h]        wraps at 4 GiB to 100h
    0x26, 0x67, 0x66, 0x01, 0x04, 0x73,                    // add [es:ebx+esi*2],eax     an override, a write
    0x67, 0x8B, 0x04, 0x75, 0x00, 0x30, 0x00, 0x00,        // mov ax,[esi*2+3000h]       a word operand
    0x67, 0x66, 0x8D, 0x44, 0x1C, 0x08,                    // lea eax,[esp+ebx+8]        ESP as the base
    0x66, 0x01, 0xC2,                                      // add edx,eax
    0x66, 0x83, 0xC6, 0x04,                                // add esi,4
    0x66, 0x45,                                            // inc ebp
};

struct Start {
    const char* what;
    Mode mode;
    uint32_t esi;  // where the walk starts, and where the #GP handler starts it again
};

void RunWideAddresses(const Start& s, Timing timing, uint32_t max_cycles) {
    const int family = timing == Timing::kBasic ? 4 : FamilyOf(timing);
    Twin t(s.mode, family, timing);
    if (s.mode == Mode::kReal)
        RealHandler(t, 13, {0x66, 0xBE, uint8_t(s.esi), uint8_t(s.esi >> 8), uint8_t(s.esi >> 16), 0});
    t.Each([&](InterpMachine& m) {
        Cpu& c = m.cpu;
        c.regs[1] = 60;  // CX: the passes
        c.regs[3] = 0x1000;
        c.regs[5] = 0x800;
        c.regs[6] = s.esi;
        c.regs[7] = 0xFFFFF100;
    });
    Bytes code = kBody;
    // dec cx ; jnz body ; hlt
    code.insert(code.end(), {0x49, 0x75, uint8_t(-int(kBody.size() + 3)), 0xF4});
    t.Place(code);
    // Slices of 1 to max_cycles cycles, compared after each.
    t.RunAndCompare(max_cycles < 300 ? 20000 : 400, max_cycles);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    EXPECT_TRUE(t.b.cpu.halted);
    const Dynarec& d = *t.a.cpu.dynarec;
    EXPECT_GT(d.block_instructions - d.interpreted_instructions, 40u * 16) << "the passes did not run compiled";
}

// In real mode the walk of [ESI*4+2000h] passes 64 KiB every 16 passes: the
// dword read at 10000h raises #GP before anything of it is done, and the
// handler starts ESI again; in 16-bit protected mode the walk stays inside.
TEST(DynarecWideAddresses, SibAddressesIn16BitCodeMatchTheInterpreter) {
    const Start starts[] = {
        {"real mode, faulting at 64 KiB", Mode::kReal, 0x37C0},
        {"16-bit protected mode", Mode::kProtected16, 0x100},
    };
    for (const Start& s : starts) {
        for (Timing timing : kTimings) {
            for (uint32_t max_cycles : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << s.what << ", loop " << int(timing) << ", slices " << max_cycles);
                RunWideAddresses(s, timing, max_cycles);
                if (HasFatalFailure()) return;
            }
        }
    }
}

}  // namespace
