// Instructions the timed loops compile one by one, outside a straight run:
// each with its own check, charge and store check. A push into the block's
// own bytes must leave the block whichever way its charge went (priced in
// line, or by the call the facts do not cover), with the slot's address
// kept over that call; a data access outside a run is charged from the
// same page kinds as the interpreter's.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "dynarec_twin.h"

namespace {

// Where the code is put: on plain memory, or on the page the test machines
// mark as video memory (its fetch and accesses priced by the call).
enum class Page { kPlain, kVideo };

// Code at linear `linear` in real mode (CS = linear >> 4, IP 0) or at that
// EIP in the flat modes.
void PlaceCodeAt(Twin& t, uint32_t linear) {
    t.Each([&](InterpMachine& m) {
        if (t.mode == Mode::kReal) {
            m.cpu.LoadRealModeSegment(SEG_CS, uint16_t(linear >> 4));
            m.cpu.eip = linear & 0xF;
        } else {
            m.cpu.eip = linear;
        }
        m.cpu.fetch.length = 0;
    });
}

struct Case {
    const char* what;
    Mode mode;
    Timing timing;
    Page page;
};

const Case kCases[] = {
    {"real mode, 486 cached", Mode::kReal, Timing::kFull486Cached, Page::kPlain},
    {"real mode, 486 cached, video page", Mode::kReal, Timing::kFull486Cached, Page::kVideo},
    {"real mode, 486 without its cache", Mode::kReal, Timing::kFull486, Page::kPlain},
    {"real mode, 386 buses", Mode::kReal, Timing::kBus386, Page::kPlain},
    {"flat 32-bit, 486 cached", Mode::kFlat32, Timing::kFull486Cached, Page::kPlain},
    {"flat 32-bit, 486 cached, video page", Mode::kFlat32, Timing::kFull486Cached, Page::kVideo},
    {"flat 32-bit, 386 buses", Mode::kFlat32, Timing::kBus386, Page::kPlain},
    {"paged 32-bit, 486 cached", Mode::kPaged32, Timing::kFull486Cached, Page::kPlain},
    {"paged 32-bit, 486 cached, video page", Mode::kPaged32, Timing::kFull486Cached, Page::kVideo},
};

// The loop's code: the push lands on ADD's immediate, so each pass adds the
// count the pass before pushed; MOV r/m, Sreg after the push keeps it out of
// a straight run.
//   top: mov sp, slot_end ; push cx ; mov bx, es ; add dx, imm ; dec cx ;
//        jnz top ; hlt
// (32-bit: ESP, ECX, EDX and a 32-bit immediate.) Answers the immediate's
// offset in the code.
Bytes PushOverImmediate(bool wide, uint32_t slot_end) {
    Bytes code = {0xBC, uint8_t(slot_end), uint8_t(slot_end >> 8)};
    if (wide) code.insert(code.end(), {uint8_t(slot_end >> 16), uint8_t(slot_end >> 24)});
    code.insert(code.end(), {0x51, 0x8C, 0xC3, 0x81, 0xC2, 0x11, 0x11});
    if (wide) code.insert(code.end(), {0x11, 0x11});
    code.insert(code.end(), {0x49, 0x75, 0x00, 0xF4});
    code[code.size() - 2] = uint8_t(-int(code.size() - 1));
    return code;
}

// Pushes outside a run into the block's own bytes, one by one, compiled
// against interpreted after every slice.
TEST(DynarecOneByOne, PushesIntoTheBlocksOwnBytesLeaveTheBlockWhicheverWayTheyAreCharged) {
    for (const Case& c : kCases) {
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", slices up to " << slice << " cycles");
            Twin t(c.mode, FamilyOf(c.timing), c.timing);
            const bool wide = Is32(c.mode);
            const uint32_t start = c.page == Page::kVideo ? 0x40100u : wide ? 0x20100u : 0x10100u;
            PlaceCodeAt(t, start);
            // The slot's end: just past the immediate, as an offset in SS
            // (CS's segment in real mode; flat at 0 otherwise).
            const uint32_t immediate = wide ? 10 : 8;
            const uint32_t stack_base = wide ? 0 : start & ~0xFu;
            const uint32_t slot_end = start + immediate + (wide ? 4 : 2) - stack_base;
            t.Place(PushOverImmediate(wide, slot_end));
            t.Each([&](InterpMachine& m) {
                if (!wide) m.cpu.LoadRealModeSegment(SEG_SS, m.cpu.seg[SEG_CS].selector);
                m.cpu.regs[1] = 120;
                m.cpu.regs[2] = 0;
            });
            t.RunAndCompare(slice == 6 ? 6000 : 500, slice);
            if (HasFatalFailure()) return;
            EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
            // Each pass added the count it had just pushed.
            EXPECT_EQ(t.b.cpu.regs[2], 120u * 121u / 2u);
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 100u) << "the loop ran compiled";
        }
    }
}

// Forms whose count hangs on a register's value (a shift by CL past the
// operand's width, the multiplies by their operand's significant bits, a
// string's count), each across a page end, where no facts price it and the
// loop's whole accounting charges it from the registers as they were
// before it (the string forms take their own way there, compared all the
// same). Per pass the registers change:
//   top: mov cx, di ; mov ax, dx ; mov bx, di ; <form> ; add dx, ax ;
//        dec di ; jnz top ; hlt
// with <form>'s first byte the last of its page (32-bit: the same bytes).
TEST(DynarecOneByOne, FormsChargedByTheirRegistersAcrossAPageEndMatchTheInterpreter) {
    struct Form {
        const char* what;
        Bytes bytes;
    };
    const Form forms[] = {
        {"shl ax, cl", {0xD3, 0xE0}},
        {"rcr ax, cl", {0xD3, 0xD8}},
        {"mul bx", {0xF7, 0xE3}},
        {"imul bl", {0xF6, 0xEB}},
        {"imul ax, bx", {0x0F, 0xAF, 0xC3}},
        {"rep lodsb", {0xF3, 0xAC}},
        {"lodsw", {0xAD}},
    };
    const struct {
        const char* what;
        Mode mode;
        Timing timing;
    } modes[] = {
        {"real mode, 486 cached", Mode::kReal, Timing::kFull486Cached},
        {"real mode, 486 without its cache", Mode::kReal, Timing::kFull486},
        {"flat 32-bit, 486 cached", Mode::kFlat32, Timing::kFull486Cached},
        {"paged 32-bit, 486 cached", Mode::kPaged32, Timing::kFull486Cached},
    };
    for (const Form& f : forms) {
        for (const auto& c : modes) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << f.what << ", " << c.what << ", slices up to " << slice << " cycles");
                Twin t(c.mode, 4, c.timing);
                const uint32_t page_end = Is32(c.mode) ? 0x21000u : 0x11000u;
                Bytes code;
                for (const Bytes& piece :
                     {Bytes{0x89, 0xF9, 0x89, 0xD0, 0x89, 0xFB}, f.bytes, Bytes{0x01, 0xC2, 0x4F, 0x75, 0x00, 0xF4}})
                    for (const uint8_t byte : piece) code.push_back(byte);
                code[code.size() - 2] = uint8_t(-int(code.size() - 1));
                PlaceCodeAt(t, page_end - 7);
                t.Place(code);
                t.Each([&](InterpMachine& m) {
                    m.cpu.regs[7] = 90;
                    m.cpu.regs[2] = 0x9E37;
                });
                t.RunAndCompare(slice == 6 ? 6000 : 500, slice);
                if (HasFatalFailure()) return;
                EXPECT_TRUE(t.b.cpu.halted) << "the loop ran to its end";
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 300u) << "the loop ran compiled";
            }
        }
    }
}

}  // namespace
