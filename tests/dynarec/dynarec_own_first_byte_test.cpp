// A store that reaches a block's first byte leaves the block after it, so
// the next pass runs the new byte: a loop flips its own first instruction
// between INC EDX and DEC EDX (42h, 4Ah) on every pass, by a byte store at
// that byte (MOV, STOSB, MOVSB) or by a word store whose second byte is it
// (the word starting one byte below the block). A pass that ran the stale
// byte moves EDX by 2 away from the interpreter's. Flat 32-bit code on
// every run loop, in slices of 1-6 cycles and of up to 300, in step with
// the interpreter to the loop's HLT.

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "../interp/loop_timing.h"
#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

struct FlipCase {
    const char* what;
    Bytes store;  // after `xor al,8` (or `xor ah,8`), right before the flipped byte
    Bytes after;  // after the flipped byte, before `dec ecx ; jnz top`
    bool word;    // AX's high byte flips: the store is of AX at EDI-1
};

// mov ecx,40 ; mov edi,flip ; mov esi,table ; xor edx,edx ; mov eax,42h
// (or 42FFh: AL rewrites the store's own displacement FFh as it is) ;
// top: xor al,8 (xor ah,8) ; <store> ; flip: inc edx ; <after> ; dec ecx ;
// jnz top ; hlt ; table: 4Ah, 42h (MOVSB's source, ESI toggling between
// them, at an even address).
Bytes FlipProgram(const FlipCase& c, uint32_t start, uint32_t* halt) {
    Bytes code = {0xB9, 0x28, 0x00, 0x00, 0x00, 0xBF, 0, 0, 0, 0, 0xBE, 0, 0, 0, 0, 0x31, 0xD2};
    if (c.word)
        code.insert(code.end(), {0xB8, 0xFF, 0x42, 0x00, 0x00});
    else
        code.insert(code.end(), {0xB8, 0x42, 0x00, 0x00, 0x00});
    const uint32_t top = start + uint32_t(code.size());
    if (c.word)
        code.insert(code.end(), {0x80, 0xF4, 0x08});
    else
        code.insert(code.end(), {0x34, 0x08});
    code.insert(code.end(), c.store.begin(), c.store.end());
    const uint32_t flip = start + uint32_t(code.size());
    code.push_back(0x42);
    code.insert(code.end(), c.after.begin(), c.after.end());
    code.push_back(0x49);
    code.push_back(0x75);
    code.push_back(uint8_t(int(top - start) - int(code.size() + 1)));
    *halt = start + uint32_t(code.size());
    code.push_back(0xF4);
    // (At an even address: XOR ESI,1 goes between its two bytes.)
    if ((start + code.size()) & 1) code.push_back(0x90);
    const uint32_t table = start + uint32_t(code.size());
    code.insert(code.end(), {0x4A, 0x42});
    std::memcpy(&code[6], &flip, 4);
    std::memcpy(&code[11], &table, 4);
    return code;
}

// The loops start here, in flat 32-bit code.
constexpr uint32_t kStart = 0x21000 - 0xC00;

// Runs `code` (at kStart, its HLT at `halt`) on every run loop in step with
// the interpreter, in slices of up to 6 and 300 cycles and with RAM below
// 2 GiB; the instructions it ran as compiled code, over all of them (a page
// whose blocks keep changing runs interpreted for a while, on some loops at
// once). `edx` also checks that the interpreter's EDX ended at 0.
uint64_t RunOnEveryLoop(const char* what, const Bytes& code, uint32_t halt, bool edx) {
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    uint64_t compiled = 0;
    for (const Timing timing : timings) {
        for (const auto& [slice, low_ram] : {std::pair{6u, false}, std::pair{300u, false}, std::pair{6u, true}}) {
            SCOPED_TRACE(testing::Message() << what << ", loop " << int(timing) << ", slices up to " << slice
                                            << (low_ram ? ", RAM below 2 GiB" : ""));
            Twin t(Mode::kFlat32, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing, low_ram);
            t.a.cpu.dynarec->compile_threshold = 2;
            RunPlacedProgramToItsHalt(t, Mode::kFlat32, code, kStart, halt, slice, false, false, 0);
            if (testing::Test::HasFatalFailure()) return compiled;
            // Forty passes from INC: the byte flips before each next pass.
            if (edx) {
                EXPECT_EQ(t.b.cpu.regs[2], 0u) << "the interpreter's EDX";
            }
            compiled += t.a.cpu.dynarec->block_instructions;
        }
    }
    return compiled;
}

TEST(DynarecOwnFirstByte, StoresReachingABlocksFirstByteRunTheNewByte) {
    const FlipCase cases[] = {
        {"mov [edi],al", {0x88, 0x07}, {}, false},
        {"stosb", {0xAA}, {0x4F}, false},
        // (ESI steps back and over to the table's other byte.)
        {"movsb", {0xA4}, {0x4F, 0x4E, 0x83, 0xF6, 0x01}, false},
        {"mov [edi-1],ax", {0x66, 0x89, 0x47, 0xFF}, {}, true},
    };
    for (const FlipCase& c : cases) {
        uint32_t halt = 0;
        const Bytes code = FlipProgram(c, kStart, &halt);
        const uint64_t compiled = RunOnEveryLoop(c.what, code, halt, true);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_GT(compiled, 0u) << c.what << ": the loop ran compiled";
    }
}

// The own-bytes check's window at both edges of a loop's block: a word
// store starting one byte below the block's first byte (the loop's INC
// EDX, flipped to DEC EDX and back), and a byte store onto the block's
// last byte (its JNZ's displacement, flipped between the loop's INC and
// the instruction after it). A check whose window ends one byte short lets
// the block take its stale jump: EDX leaves the interpreter's. (The block
// runs its first byte again only after its jump back, so the cases below
// it show that the new byte runs, not where the window starts.)
struct EdgeCase {
    const char* what;
    bool last;    // the store reaches the block's last byte, else its first from below
    Bytes store;  // at EDI, from AL (last) or AX (first), or MOVS from the table at ESI
    Bytes after;  // after the store, before `dec ecx ; jnz`
};

// first: mov ecx,40 ; mov esi,table ; mov edi,top-1 ; xor edx,edx ;
// mov eax,4200h (its last byte, 00h, lies at top-1) ; top: inc edx ;
// xor ah,8 ; <store> ; <after> ; dec ecx ; jnz top ; hlt.
// last: ... mov edi,disp ; xor edx,edx ; mov eax,<to the XOR> ; top: inc edx ;
// xor al,<the two displacements apart> ; <store> ; <after> ; dec ecx ;
// disp: jnz (to the XOR, or to the INC) ; hlt.
// The table follows at a dword boundary: the two words (first) or bytes
// (last) the flips store.
Bytes EdgeProgram(const EdgeCase& c, uint32_t start, uint32_t* halt) {
    Bytes code = {0xB9, 0x28, 0x00, 0x00, 0x00, 0xBE, 0, 0, 0, 0, 0xBF, 0, 0, 0, 0, 0x31, 0xD2};
    const size_t eax_at = code.size();
    code.insert(code.end(), {0xB8, 0x00, 0x42, 0x00, 0x00});
    const uint32_t top = start + uint32_t(code.size());
    code.push_back(0x42);
    const uint32_t xor_at = start + uint32_t(code.size());
    if (c.last)
        code.insert(code.end(), {0x34, 0x00});
    else
        code.insert(code.end(), {0x80, 0xF4, 0x08});
    code.insert(code.end(), c.store.begin(), c.store.end());
    code.insert(code.end(), c.after.begin(), c.after.end());
    code.push_back(0x49);
    code.push_back(0x75);
    const uint32_t disp = start + uint32_t(code.size());
    const uint8_t to_xor = uint8_t(xor_at - (disp + 1)), to_top = uint8_t(top - (disp + 1));
    code.push_back(c.last ? to_xor : to_top);
    *halt = start + uint32_t(code.size());
    code.push_back(0xF4);
    while ((start + code.size()) & 3) code.push_back(0x90);
    const uint32_t table = start + uint32_t(code.size());
    if (c.last)
        code.insert(code.end(), {to_top, to_xor});
    else
        code.insert(code.end(), {0x00, 0x4A, 0x00, 0x42});
    // (AL, the displacement to the XOR, flips to the one to the INC first.)
    if (c.last) {
        code[eax_at + 1] = to_xor;
        code[xor_at - start + 1] = uint8_t(to_xor ^ to_top);
    }
    const uint32_t edi = c.last ? disp : top - 1;
    std::memcpy(&code[6], &table, 4);
    std::memcpy(&code[11], &edi, 4);
    return code;
}

TEST(DynarecOwnFirstByte, StoresAtALoopBlocksEdgesRunTheNewBytes) {
    const EdgeCase cases[] = {
        {"mov [edi],ax one byte below", false, {0x66, 0x89, 0x07}, {}},
        // (EDI and ESI step back; ESI goes over to the table's other word.)
        {"movsw one byte below", false, {0x66, 0xA5}, {0x4F, 0x4F, 0x4E, 0x4E, 0x83, 0xF6, 0x02}},
        {"mov [edi],al onto the last byte", true, {0x88, 0x07}, {}},
        {"movsb onto the last byte", true, {0xA4}, {0x4F, 0x4E, 0x83, 0xF6, 0x01}},
    };
    for (const EdgeCase& c : cases) {
        uint32_t halt = 0;
        const Bytes code = EdgeProgram(c, kStart, &halt);
        const uint64_t compiled = RunOnEveryLoop(c.what, code, halt, false);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_GT(compiled, 0u) << c.what << ": the loop ran compiled";
    }
}

}  // namespace
