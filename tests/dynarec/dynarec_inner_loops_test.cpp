// A block made at the head of an inner loop whose only way out is its
// closing conditional jump's other side goes on after that jump in the
// Pentium loop (when the loop reads or writes memory: one of register
// forms alone keeps its quick version): taken, the jump goes back to the
// block's start in place; not taken, the block runs the code after the
// loop. The other loops end the block at the jump as before. Each case is
// `start: mov bx,cx ; and bx,7 ; inc bx ; inner: body ; jcc inner ; tail ;
// dec cx ; jnz start ; hlt` (or, nested, a last jump back to `inner`
// itself), run compiled and interpreted (dynarec_twin.h) on every run loop,
// in real mode, flat 32-bit and with paging on, in slices of 1-6 cycles and
// of up to 300, compared after every slice; the plain loops once more with a
// hardware interrupt taken after slices that end with IF set.

#include <gtest/gtest.h>

#include <cstring>

#include "../interp/interp_machine.h"
#include "../interp/loop_timing.h"
#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

const Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                           Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

constexpr uint8_t kVector = 0x1E;

struct Case {
    const char* what;
    Bytes body16, body32;  // the inner loop before its closing jump
    uint8_t jump;          // that jump's opcode (back to `inner`)
    Bytes tail16, tail32;  // after it, before `dec cx ; jnz`
    // The offset of a 16-bit CS: address in the body (one less for the
    // 32-bit absolute address)
    // (or in the tail, with in_tail) that the program fills with the
    // address of the immediate at `target` bytes into the tail (or, with
    // target_in_body, the body): a store into the block's own code.
    int address_at = -1;
    bool in_tail = false;
    int target = 0;
    bool target_in_body = false;
    bool nested = false;      // the last jump goes back to `inner` too
    bool faults = false;      // EDI walks into a page that is not present (paged mode)
    bool interrupts = false;  // run again taking interrupts
};

// The program at start (EIP `start - cs_base`): its bytes, its HLT's
// linear address in *halt.
Bytes Program(const Case& c, bool wide, uint32_t start, uint32_t cs_base, uint32_t* halt) {
    Bytes code;
    // Data: DS:SI reads, ES:DI writes, away from the code.
    if (wide) {
        code = {0xB9, 0x96, 0x00, 0x00, 0x00, 0xBE, 0x00, 0x00, 0x03, 0x00, 0xBF, 0x00, 0x80, 0x04, 0x00};
        if (c.faults) code = {0xB9, 0x96, 0x00, 0x00, 0x00, 0xBE, 0x00, 0x00, 0x03, 0x00, 0xBF, 0x00, 0xD8, 0x06, 0x00};
    } else {
        code = {0xB8, 0x00, 0x30, 0x8E, 0xD8, 0x8E, 0xC0, 0xB9, 0x96, 0x00, 0x31, 0xF6, 0xBF, 0x00, 0x80};
    }
    // (Fewer passes while interrupts come.)
    if (c.interrupts) {
        code[wide ? 1 : 8] = 40;
        code.push_back(0xFB);
    }
    const size_t top = code.size();
    code.insert(code.end(), {0x89, 0xCB, 0x83, 0xE3, 0x07, 0x43});
    const size_t inner = code.size();
    const Bytes& body = wide ? c.body32 : c.body16;
    for (const uint8_t byte : body) code.push_back(byte);
    code.push_back(c.jump);
    code.push_back(uint8_t(int(inner) - int(code.size() + 1)));
    const size_t tail_at = code.size();
    const Bytes& tail = wide ? c.tail32 : c.tail16;
    for (const uint8_t byte : tail) code.push_back(byte);
    code.push_back(0x49);
    code.push_back(0x75);
    code.push_back(uint8_t(int(c.nested ? inner : top) - int(code.size() + 1)));
    *halt = start + uint32_t(code.size());
    code.push_back(0xF4);
    if (c.address_at >= 0) {
        const uint32_t address = start - cs_base + uint32_t((c.target_in_body ? inner : tail_at) + c.target);
        // (The 32-bit form has no CS prefix.)
        const size_t at = (c.in_tail ? tail_at : inner) + size_t(c.address_at - (wide ? 1 : 0));
        std::memcpy(&code[at], &address, wide ? 4 : 2);
    }
    return code;
}

TEST(DynarecInnerLoops, BlocksGoingOnAfterTheirInnerLoopMatchTheInterpreter) {
    const Case cases[] = {
        // (The ADD's carry, dead on the way after the loop, is live on the
        // way back: a slice may end after the INC.)
        {"inc dx ; mov di,[si] ; add ax,dx ; dec bx ; jnz | add si,2 ; xor dx,si",
         {0x42, 0x8B, 0x3C, 0x01, 0xD0, 0x4B},
         {0x42, 0x8B, 0x3E, 0x01, 0xD0, 0x4B},
         0x75,
         {0x83, 0xC6, 0x02, 0x31, 0xF2},
         {0x83, 0xC6, 0x02, 0x31, 0xF2}},
        // Out of the loop at a byte of E0h or more (one in eight).
        {"mov al,[si] ; inc si ; add dx,ax ; cmp al,E0h ; jb | mov [di],dl ; inc di",
         {0x8A, 0x04, 0x46, 0x01, 0xC2, 0x3C, 0xE0},
         {0x8A, 0x06, 0x46, 0x01, 0xC2, 0x3C, 0xE0},
         0x72,
         {0x88, 0x15, 0x47},
         {0x88, 0x17, 0x47}},
        {"movsb ; cmp byte [si],E0h ; jb | mov byte [di],20h ; inc di",
         {0xA4, 0x80, 0x3C, 0xE0},
         {0xA4, 0x80, 0x3E, 0xE0},
         0x72,
         {0xC6, 0x05, 0x20, 0x47},
         {0xC6, 0x07, 0x20, 0x47}},
        // The loop stores BL into the tail's immediate on every pass.
        {"mov [cs:tail+2],bl ; add ax,dx ; dec bx ; jnz | add si,imm8 (rewritten)",
         {0x2E, 0x88, 0x1E, 0, 0, 0x01, 0xD0, 0x4B},
         {0x88, 0x1D, 0, 0, 0, 0, 0x01, 0xD0, 0x4B},
         0x75,
         {0x83, 0xC6, 0x11},
         {0x83, 0xC6, 0x11},
         3,
         false,
         2},
        // The tail stores CL into the loop's immediate after every loop.
        {"add dx,imm8 (rewritten) ; add ax,[si] ; dec bx ; jnz | mov [cs:inner+2],cl",
         {0x83, 0xC2, 0x05, 0x03, 0x04, 0x4B},
         {0x83, 0xC2, 0x05, 0x03, 0x06, 0x4B},
         0x75,
         {0x2E, 0x88, 0x0E, 0, 0},
         {0x88, 0x0D, 0, 0, 0, 0},
         3,
         true,
         2,
         true},
        // The block's last jump goes back to its start as well.
        {"(nested) add ax,[si] ; dec bx ; jnz | mov bx,3 ; inc dx ; dec cx ; jnz inner",
         {0x03, 0x04, 0x4B},
         {0x03, 0x06, 0x4B},
         0x75,
         {0xBB, 0x03, 0x00, 0x42},
         {0xBB, 0x03, 0x00, 0x00, 0x00, 0x42},
         -1,
         false,
         0,
         false,
         true},
        // A read in the loop walks into a page that is not present.
        {"mov ax,[di] ; add di,4 ; dec bx ; jnz | add dx,ax",
         {0x8B, 0x05, 0x83, 0xC7, 0x04, 0x4B},
         {0x8B, 0x07, 0x83, 0xC7, 0x04, 0x4B},
         0x75,
         {0x01, 0xC2},
         {0x01, 0xC2},
         -1,
         false,
         0,
         false,
         false,
         true},
    };
    for (const Case& base : cases) {
        for (const bool interrupts : {false, true}) {
            // (Interrupts on the loops that neither store into their code
            // nor fault.)
            if (interrupts && (base.address_at >= 0 || base.faults)) continue;
            Case c = base;
            c.interrupts = interrupts;
            for (Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
                const bool wide = Is32(mode);
                for (Timing timing : kTimings) {
                    // (Which blocks are made where depends on where the
                    // slices end and what the cache held then: counted over
                    // both slice lengths.)
                    uint64_t shaped_blocks = 0;
                    for (uint32_t slice : {6u, 300u}) {
                        SCOPED_TRACE(testing::Message()
                                     << c.what << (interrupts ? ", interrupts" : "") << ", mode " << int(mode)
                                     << ", loop " << int(timing) << ", slices up to " << slice);
                        Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                        Dynarec& d = *t.a.cpu.dynarec;
                        // (Made once the loop's jump was taken: its target's count is known.)
                        d.compile_threshold = 8;
                        const uint32_t start = (wide ? 0x21000 : 0x11000) - 0xC00;
                        const uint32_t cs_base = t.CodeAddress() - t.a.cpu.eip;
                        uint32_t halt = 0;
                        const Bytes code = Program(c, wide, start, cs_base, &halt);
                        if (interrupts) CountingInterruptHandler(t, wide, kVector);
                        RunPlacedProgramToItsHalt(t, mode, code, start, halt, slice, interrupts,
                                                  c.faults && mode == Mode::kPaged32, kVector);
                        ASSERT_FALSE(::testing::Test::HasFatalFailure());
                        if (interrupts) {
                            EXPECT_GT(t.a.cpu.regs[5] & 0xFFFF, 0u) << "interrupts taken";
                        }
                        EXPECT_GT(d.block_instructions, 0u) << "the loops ran compiled";
                        shaped_blocks += d.blocks_with_inner_loops;
                    }
                    SCOPED_TRACE(testing::Message() << c.what << (interrupts ? ", interrupts" : "") << ", mode "
                                                    << int(mode) << ", loop " << int(timing));
                    if (timing == Timing::kPentium) {
                        EXPECT_GT(shaped_blocks, 0u) << "no block went on after its inner loop";
                    } else {
                        EXPECT_EQ(shaped_blocks, 0u);
                    }
                }
            }
        }
    }
}

}  // namespace
