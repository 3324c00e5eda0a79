// Pentium loops whose block is one run from its start to its closing jump
// back, with the forms the block decodes and emits in line itself among the
// run's members (LEA, MOVZX, a shift by a constant or by CL, IMUL by an
// immediate, TEST and SETcc, a store of an immediate, single string
// elements): only the run's exits
// read the pairing record, mask, slice count and cycles, so the way without
// charges keeps none of them and every way out settles them from the memo.
// Compiled and interpreted (dynarec_twin.h) in real mode and flat 32-bit
// code, in slices of 1-6 cycles and of up to 300, with and without hardware
// interrupts taken between slices (the IRET coming back mid-pass in another
// pairing state), a store of an immediate into the loop's own bytes each
// pass (the run left after that member), loops closed by LOOP and LOOPNE,
// and beside them one with XLAT, whose run keeps that state on the way.

#include <gtest/gtest.h>

#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

struct Body {
    const char* what;
    Bytes code16, code32;    // top: ... (before dec cx ; jnz top)
    bool in_line = true;     // its members all leave the state to the run's exits
    bool own_store = false;  // its first member stores into the loop's own bytes (BX points there)
    // Closed by LOOP (E2h) or LOOPNE (E0h) top instead of dec cx ; jnz top.
    uint8_t loop = 0;
};

constexpr uint8_t kVector = 0x1E;

// mov cx,300 (sti ; mov cx,3000 when interrupts are taken) ; top: body ;
// dec cx ; jnz top (or loop top) ; hlt. *top: the offset of top.
Bytes Loop(const Body& body, bool is32, bool interrupts, size_t* top) {
    Bytes code;
    if (interrupts)
        code.insert(code.end(), {0xFB, 0xB9, 0xB8, 0x0B});
    else
        code.insert(code.end(), {0xB9, 0x2C, 0x01});
    if (is32) code.insert(code.end(), {0, 0});
    *top = code.size();
    const Bytes& b = is32 ? body.code32 : body.code16;
    code.insert(code.end(), b.begin(), b.end());
    if (!body.loop) code.push_back(0x49);
    code.push_back(body.loop ? body.loop : 0x75);
    code.push_back(uint8_t(int(*top) - int(code.size() + 1)));
    code.push_back(0xF4);
    return code;
}

}  // namespace

TEST(DynarecPentium, RunsWithInLineOwnFormsMatchTheFullAccounting) {
    const Body bodies[] = {
        // lea dx,[bx+si+4] ; add ax,dx ; mov bx,[si]
        {"lea, add, a read",
         {0x8D, 0x50, 0x04, 0x01, 0xD0, 0x8B, 0x1C},
         {0x8D, 0x54, 0x33, 0x04, 0x01, 0xD0, 0x8B, 0x1E}},
        // movzx ax,byte [si] ; add dx,ax ; inc si (the read's address
        // interlocked across the jump back)
        {"movzx of memory, add, inc", {0x0F, 0xB6, 0x04, 0x01, 0xC2, 0x46}, {0x0F, 0xB6, 0x06, 0x01, 0xC2, 0x46}},
        // shl ax,3 ; xor dx,ax ; test dx,bx ; setnz al
        {"shift by a constant, test, setcc",
         {0xC1, 0xE0, 0x03, 0x31, 0xC2, 0x85, 0xDA, 0x0F, 0x95, 0xC0},
         {0xC1, 0xE0, 0x03, 0x31, 0xC2, 0x85, 0xDA, 0x0F, 0x95, 0xC0}},
        // imul ax,dx,imm ; add dx,ax ; shr dx,cl ; add ax,[si]
        {"imul by an immediate, shift by cl, a read",
         {0x69, 0xC2, 0x37, 0x9E, 0x01, 0xC2, 0xD3, 0xEA, 0x03, 0x04},
         {0x69, 0xC2, 0xB1, 0x79, 0x37, 0x9E, 0x01, 0xC2, 0xD3, 0xEA, 0x03, 0x06}},
        // mov byte [di],7 ; add al,[di] ; lea si,[si+1]
        {"store of an immediate, read back",
         {0xC6, 0x05, 0x07, 0x02, 0x05, 0x8D, 0x74, 0x01},
         {0xC6, 0x07, 0x07, 0x02, 0x07, 0x8D, 0x76, 0x01}},
        // mov byte [bx],5 (cs: in real mode) ; add dx,5 (the store's byte) ;
        // lea ax,[bx+si]
        {"store of an immediate into its own bytes",
         {0x2E, 0xC6, 0x07, 0x05, 0x83, 0xC2, 0x05, 0x8D, 0x00},
         {0xC6, 0x03, 0x05, 0x83, 0xC2, 0x05, 0x8D, 0x04, 0x33},
         true,
         true},
        // lodsb ; add dl,al ; lea di,[di+1]
        {"lodsb, add, lea", {0xAC, 0x00, 0xC2, 0x8D, 0x7D, 0x01}, {0xAC, 0x00, 0xC2, 0x8D, 0x7F, 0x01}},
        // movsb ; cmp byte [si],0 ; jz over ; add dx,ax ; over: (a string
        // copy's loop, its JZ out of the run taken at a zero byte)
        {"movsb, a compare of memory, a jump out",
         {0xA4, 0x80, 0x3C, 0x00, 0x74, 0x02, 0x01, 0xC2},
         {0xA4, 0x80, 0x3E, 0x00, 0x74, 0x02, 0x01, 0xC2}},
        // inc byte [si] ; cmp byte [si],41h (the compare's slot keeps the
        // byte alone, its exits taking the immediate from the code; CF,
        // which INC and DEC leave, is owed round the loop to the next pass)
        {"inc of memory, a compare of memory with a byte",
         {0xFE, 0x04, 0x80, 0x3C, 0x41},
         {0xFE, 0x06, 0x80, 0x3E, 0x41}},
        // add word [si],byte -70h (the sign-extended form; CF set from the
        // word's 70h up)
        {"add of a word with a byte", {0x83, 0x04, 0x90}, {0x83, 0x06, 0x90}},
        // sub byte [si],90h ; lea di,[di+1] (the byte steps through values
        // above and below the immediate)
        {"sub of memory with a byte, lea", {0x80, 0x2C, 0x90, 0x8D, 0x7D, 0x01}, {0x80, 0x2E, 0x90, 0x8D, 0x7F, 0x01}},
        // add dx,ax ; lea si,[si+2] ; mov ax,[si] ; loop top (the count
        // run out through the LOOP's routine, which the settle follows)
        {"closed by LOOP: add, lea, a read",
         {0x01, 0xC2, 0x8D, 0x74, 0x02, 0x8B, 0x04},
         {0x01, 0xC2, 0x8D, 0x76, 0x02, 0x8B, 0x06},
         true,
         false,
         0xE2},
        // ... loopne top (every pass through the routine or in line)
        {"closed by LOOPNE: add, lea, a read",
         {0x01, 0xC2, 0x8D, 0x74, 0x02, 0x8B, 0x04},
         {0x01, 0xC2, 0x8D, 0x76, 0x02, 0x8B, 0x06},
         true,
         false,
         0xE0},
        // add dx,ax ; xlat ; lea si,[si+2] (XLAT, run in place, keeps the
        // state on the way)
        {"(XLAT, which keeps the state) add, xlat, lea",
         {0x01, 0xC2, 0xD7, 0x8D, 0x74, 0x02},
         {0x01, 0xC2, 0xD7, 0x8D, 0x76, 0x02},
         false},
    };
    for (const Body& body : bodies) {
        uint64_t settled = 0, loop_backs = 0;  // of the loop's block's runs
        for (const Mode mode : {Mode::kReal, Mode::kFlat32}) {
            for (const bool interrupts : {false, true}) {
                for (const uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message()
                                 << body.what << ", mode " << int(mode) << (interrupts ? ", interrupts" : "")
                                 << ", slices up to " << slice << " cycles");
                    const bool is32 = Is32(mode);
                    Twin t(mode, 5, Timing::kPentium);
                    t.a.cpu.dynarec->compile_threshold = 3;
                    if (interrupts) CountingInterruptHandler(t, is32, kVector);
                    size_t top = 0;
                    const Bytes code = Loop(body, is32, interrupts, &top);
                    // The store into the loop's own bytes writes the
                    // immediate of its ADD (the same value each pass).
                    const uint32_t own_byte =
                        t.CodeAddress() + uint32_t(top) + (is32 ? 5 : 6) - t.a.cpu.seg[is32 ? SEG_DS : SEG_CS].base;
                    t.Each([&](InterpMachine& m) {
                        m.cpu.regs[5] = 0;
                        m.cpu.regs[6] = is32 ? 0x50100 : 0x200;
                        m.cpu.regs[7] = is32 ? 0x50800 : 0x300;
                        m.cpu.regs[3] = body.own_store ? own_byte : is32 ? 0x50200 : 0x280;
                    });
                    t.Place(code);
                    if (!interrupts) {
                        t.RunAndCompare(slice == 6 ? 5000 : 500, slice);
                        ASSERT_FALSE(HasFatalFailure());
                    } else {
                        RunTakingInterrupts(t, slice, kVector);
                        ASSERT_FALSE(HasFatalFailure());
                        EXPECT_GT(t.a.cpu.regs[5] & 0xFFFF, 20u) << "interrupts taken";
                    }
                    EXPECT_TRUE(t.b.cpu.halted);
                    settled += t.a.cpu.dynarec->pentium_run_settled_loop_backs;
                    loop_backs += t.a.cpu.dynarec->pentium_run_loop_backs;
                }
            }
        }
        EXPECT_GT(loop_backs, 0u) << body.what << ": no run going on from its jump back";
        if (body.in_line) {
            EXPECT_EQ(settled, loop_backs) << body.what << ": runs that kept the state on the way";
        } else {
            EXPECT_EQ(settled, 0u) << body.what << ": runs that left the state to their exits";
        }
    }
}
