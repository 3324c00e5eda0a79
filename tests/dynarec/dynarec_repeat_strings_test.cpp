// Repeated string instructions in real-mode blocks, where DOS kernels run
// them: copies and name compares in low memory and in the high memory area
// with the A20 gate open and shut, offsets wrapping at 64 KiB, data across
// a page's end and across 1 MiB, both directions, every element width and
// alignment, counts of 0, 1, a few and many, REPE/REPNE ending early and at
// the count, an element that faults mid-string and interrupts taken while
// the string is under way. Each case is compared with the interpreter slice
// by slice (slices of 1-6 cycles and of up to 300) on every run loop. The
// twins' page at 40000h is video memory, priced apart from the DRAM around
// it: one place puts the data segment across it. A second table runs
// every count from 0 to 40 of the short forms on the 386 and 486 loops.

#include <gtest/gtest.h>

#include "dynarec_twin.h"

namespace {

struct RepeatCase {
    const char* what;
    Bytes op;  // the string instruction with its prefixes
    uint16_t source, destination, count;
    // The pass counter's bits added to both offsets (0: the same each pass).
    uint16_t vary = 0;
    bool down = false;
    uint16_t accumulator = 0x2020;
    // CX from the pass counter instead: count + passes left - 1, every
    // count from `count` up to count + passes - 1 once.
    bool count_by_pass = false;
};

// Where the code and the data segment (DS = ES) lie.
struct Place {
    const char* what;
    uint16_t cs, ip, data;
    bool a20;
};

// The data segment's bytes: spaces with a letter every 29 bytes, so that
// compares from the two index regions, whose phases differ, end at
// different elements from pass to pass, and some run to the count.
uint8_t Pattern(uint32_t offset) { return offset % 29 == 0 ? uint8_t('A' + offset % 26) : uint8_t(' '); }

// bp = passes ; top: ax = bp & vary ; si = source + ax ; di = destination + ax ;
// ax = accumulator ; cx = count ; cld/std ; <op> ; add dx,cx ; adc bx,si ;
// xor bx,di ; pushf ; pop ax ; add dx,ax ; cld ; dec bp ; jnz top ; hlt
Bytes Program(const RepeatCase& c, uint16_t passes) {
    Bytes code = {0xBD, uint8_t(passes), uint8_t(passes >> 8)};
    const size_t top = code.size();
    const auto word = [&](uint16_t v) { code.insert(code.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    code.insert(code.end(), {0x89, 0xE8, 0x25});  // mov ax,bp ; and ax,vary
    word(c.vary);
    code.insert(code.end(), {0x89, 0xC6, 0x81, 0xC6});  // mov si,ax ; add si,source
    word(c.source);
    code.insert(code.end(), {0x89, 0xC7, 0x81, 0xC7});  // mov di,ax ; add di,destination
    word(c.destination);
    code.push_back(0xB8);  // mov ax,accumulator
    word(c.accumulator);
    if (c.count_by_pass) {
        code.insert(code.end(), {0x89, 0xE9, 0x81, 0xC1});  // mov cx,bp ; add cx,count - 1
        word(uint16_t(c.count - 1));
    } else {
        code.push_back(0xB9);  // mov cx,count
        word(c.count);
    }
    code.push_back(c.down ? 0xFD : 0xFC);
    code.insert(code.end(), c.op.begin(), c.op.end());
    code.insert(code.end(), {0x01, 0xCA, 0x11, 0xF3, 0x31, 0xFB, 0x9C, 0x58, 0x01, 0xC2, 0xFC, 0x4D});
    code.insert(code.end(), {0x75, uint8_t(-int(code.size() + 2 - top)), 0xF4});
    return code;
}

// The run loops: each timing model, the 386's bus both as the 386DX-33's
// and as the 386SX-20's.
struct LoopCase {
    Timing timing;
    bool sx;
};
constexpr LoopCase kLoops[] = {{Timing::kBasic, false},     {Timing::kBus386, false},  {Timing::kBus386, true},
                               {Timing::kCycles486, false}, {Timing::kFull486, false}, {Timing::kFull486Cached, false},
                               {Timing::kPentium, false}};

enum class Way { kShortSlices, kLongSlices, kInterrupts };

void Prepare(Twin& t, const RepeatCase& c, const Place& p, const LoopCase& loop, bool interrupts,
             uint16_t passes = 12) {
    if (loop.sx) Use386Sx(t);
    t.Each([&](InterpMachine& m) {
        m.SetRealMode(p.cs, p.ip);
        m.bus.SetA20(p.a20);
        m.cpu.SyncMemoryMap();
        for (int s : {SEG_DS, SEG_ES}) m.cpu.LoadRealModeSegment(s, p.data);
        const uint32_t wrap = p.a20 ? 0xFFFFFFFFu : ~0x100000u;
        for (uint32_t offset = 0; offset < 0x10000; ++offset)
            m.Ram()[(uint32_t(p.data) * 16 + offset) & wrap] = Pattern(offset);
        m.cpu.regs[2] = m.cpu.regs[3] = 0;
        m.Ram()[0x30000] = 0;
        if (interrupts) m.cpu.eflags |= EFLAGS_IF;
    });
    // #GP (an element at offset FFFFh, or past it with 32-bit addresses):
    // the handler moves both whole indexes to 1000h and counts in the byte
    // at SS:0; interrupt 1Eh counts in DX.
    RealHandler(t, 13,
                {0x66, 0xBE, 0x00, 0x10, 0x00, 0x00, 0x66, 0xBF, 0x00, 0x10, 0x00, 0x00, 0x36, 0xFE, 0x06, 0x00, 0x00});
    RealHandler(t, 0x1E, {0x42});
    const uint32_t at = t.CodeAddress();
    t.Place(Program(c, passes), p.a20 ? at : at & ~0x100000u);
}

TEST(DynarecRepeatStrings, RealModeAndHighAreaStringsMatchTheInterpreter) {
    const RepeatCase cases[] = {
        {"REP MOVSB, 11 bytes", {0xF3, 0xA4}, 0x1000, 0x3000, 11, 0x0F},
        {"REP MOVSW, 17 words", {0xF3, 0xA5}, 0x1000, 0x3000, 17, 0x0E},
        {"REP MOVSW at odd offsets", {0xF3, 0xA5}, 0x1001, 0x3000, 17, 0x0E},
        {"REP MOVSD, 9 dwords", {0x66, 0xF3, 0xA5}, 0x1000, 0x3002, 9, 0x0C},
        {"REP MOVSW backward", {0xF3, 0xA5}, 0x1040, 0x3040, 17, 0x0E, true},
        {"REP MOVSB overlapping forward", {0xF3, 0xA4}, 0x3000, 0x3001, 23, 0x07},
        {"REP MOVSW of no words", {0xF3, 0xA5}, 0x1000, 0x3000, 0, 0x0E},
        {"REP MOVSW of one word", {0xF3, 0xA5}, 0x1000, 0x3000, 1, 0x0E},
        {"REP MOVSB across a page's end", {0xF3, 0xA4}, 0x1FE8, 0x2FF3, 40, 0x0F},
        {"REPE CMPSW across a page's end", {0xF3, 0xA7}, 0x1FE8, 0x0FF0, 30, 0x0E},
        {"REP MOVSW across 64 KiB", {0xF3, 0xA5}, 0xFFF0, 0xFFF8, 12, 0x0E},
        {"REP MOVSW back across 64 KiB", {0xF3, 0xA5}, 0x0008, 0x000A, 12, 0x06, true},
        {"REP MOVSW from across 1 MiB", {0xF3, 0xA5}, 0x0004, 0x3000, 16, 0x0E},
        {"REP MOVSW, an element at FFFFh faults", {0xF3, 0xA5}, 0xFFF1, 0x3000, 8},
        {"REPE CMPSB, 11-byte names", {0xF3, 0xA6}, 0x1000, 0x3000, 11, 0x0F},
        {"REPE CMPSB from across 1 MiB", {0xF3, 0xA6}, 0x0008, 0x1000, 11, 0x0F},
        {"REPE CMPSB with an ES source", {0x26, 0xF3, 0xA6}, 0x1000, 0x3000, 11, 0x0F},
        {"REPNE CMPSB", {0xF2, 0xA6}, 0x1000, 0x3000, 11, 0x0F},
        {"REPE CMPSW backward across 64 KiB", {0xF3, 0xA7}, 0x0004, 0x0006, 9, 0x06, true},
        {"REPE CMPSB of no bytes", {0xF3, 0xA6}, 0x1000, 0x3000, 0, 0x0F},
        {"REPE SCASB over spaces", {0xF3, 0xAE}, 0x1000, 0x3000, 40, 0x0F},
        {"REPNE SCASB for the letter", {0xF2, 0xAE}, 0x1000, 0x3000, 40, 0x0F, false, 0x0041 + 18},
        {"REPNE SCASW backward", {0xF2, 0xAF}, 0x1000, 0x3040, 30, 0x0E, true},
        {"REP STOSW", {0xF3, 0xAB}, 0x1000, 0x3000, 20, 0x0F},
        {"REP STOSB back across 64 KiB", {0xF3, 0xAA}, 0x1000, 0x0005, 12, 0x03, true},
        {"REP LODSB", {0xF3, 0xAC}, 0x1000, 0x3000, 5, 0x0F},
    };
    const Place places[] = {{"low memory", 0x1000, 0x100, 0x2000, true},
                            {"the high area, A20 open", 0xFFFF, 0x110, 0xFFFF, true},
                            {"FFFF:, A20 shut", 0xFFFF, 0x110, 0xFFFF, false},
                            {"low code, data from FFFF:, A20 shut", 0x1000, 0x100, 0xFFFF, false},
                            {"data on and off the video page", 0x1000, 0x100, 0x3F01, true}};
    uint64_t bulk = 0;
    for (const RepeatCase& c : cases) {
        for (const Place& p : places) {
            for (const LoopCase& loop : kLoops) {
                for (const Way way : {Way::kShortSlices, Way::kLongSlices, Way::kInterrupts}) {
                    SCOPED_TRACE(testing::Message() << c.what << ", " << p.what << ", loop " << int(loop.timing)
                                                    << (loop.sx ? " (386SX)" : "") << ", way " << int(way));
                    Twin t(Mode::kReal, loop.timing == Timing::kBasic ? 4 : FamilyOf(loop.timing), loop.timing);
                    Prepare(t, c, p, loop, way == Way::kInterrupts);
                    if (way == Way::kInterrupts)
                        RunTakingInterrupts(t, 300, 0x1E);
                    else if (way == Way::kShortSlices)
                        t.RunAndCompare(4000, 6);
                    else
                        t.RunAndCompare(400, 300);
                    ASSERT_FALSE(HasFatalFailure());
                    ASSERT_TRUE(t.b.cpu.halted);
                    EXPECT_GT(t.a.cpu.dynarec->block_instructions, 12u * 10) << "the passes ran in blocks";
                    if (c.source == 0xFFF1) {
                        EXPECT_EQ(t.b.Ram()[0x30000], 12u) << "one fault a pass";
                    }
                    bulk += t.a.cpu.dynarec->bulk_string_elements;
                }
            }
        }
    }
    EXPECT_GT(bulk, 10000u) << "elements taken in bulk in blocks";
}

// The short strings a DOS kernel runs, every count from 0 to 40 in one
// program (CX from the pass counter), at each alignment and direction, with
// their prefixes in either order, with 32-bit addresses (ESI reaching
// 10000h, where a 16-bit SI would wrap) and compares ending at their first
// element, at their second or at the count, on the 386 and 486 run loops
// whose runs charge the elements at once.
TEST(DynarecRepeatStrings, ShortStringsOfEveryCountMatchTheInterpreter) {
    const RepeatCase cases[] = {
        {"REP MOVSW", {0xF3, 0xA5}, 0x1000, 0x3000, 0, 0, false, 0x2020, true},
        {"REP MOVSW at odd offsets", {0xF3, 0xA5}, 0x1001, 0x3003, 0, 0, false, 0x2020, true},
        {"REP MOVSW backward", {0xF3, 0xA5}, 0x1060, 0x3061, 0, 0, true, 0x2020, true},
        {"REP MOVSD off a dword", {0x66, 0xF3, 0xA5}, 0x1002, 0x3001, 0, 0, false, 0x2020, true},
        {"REPE CMPSB", {0xF3, 0xA6}, 0x1000, 0x3000, 0, 0, false, 0x2020, true},
        {"REPE CMPSB backward", {0xF3, 0xA6}, 0x1040, 0x3040, 0, 0, true, 0x2020, true},
        {"REPE CMPSW at odd offsets", {0xF3, 0xA7}, 0x1001, 0x3001, 0, 0, false, 0x2020, true},
        {"REP STOSW", {0xF3, 0xAB}, 0x1000, 0x3001, 0, 0, false, 0x2020, true},
        {"REP MOVSB", {0xF3, 0xA4}, 0x1003, 0x3001, 0, 0, false, 0x2020, true},
        {"REP MOVSW across a row's and a page's end", {0xF3, 0xA5}, 0x1FF0, 0x23F4, 0, 0, false, 0x2020, true},
        {"REP MOVSW across 64 KiB", {0xF3, 0xA5}, 0xFFEA, 0x3000, 0, 0, false, 0x2020, true},
        {"REPE CMPSB back across 64 KiB", {0xF3, 0xA6}, 0x0010, 0x3000, 0, 0, true, 0x2020, true},
        {"REP MOVSW with 32-bit addresses", {0x67, 0xF3, 0xA5}, 0x1000, 0x3001, 0, 0, false, 0x2020, true},
        // ESI reaches 10000h where a 16-bit SI wraps; the pass after it faults.
        {"REP MOVSW with 32-bit addresses up to 64 KiB", {0x67, 0xF3, 0xA5}, 0xFFD8, 0x3000, 0, 0, false, 0x2020, true},
        {"REPE CMPSB, the segment after REP", {0xF3, 0x26, 0xA6}, 0x1000, 0x3000, 0, 0, false, 0x2020, true},
        {"REPE CMPSB ending at its second byte", {0xF3, 0xA6}, 0x1000, 0x3007, 0, 0, false, 0x2020, true},
        {"REPE CMPSB ending at its first byte", {0xF3, 0xA6}, 0x1000, 0x3008, 0, 0, false, 0x2020, true},
        {"REPNE SCASW", {0xF2, 0xAF}, 0x1000, 0x3010, 0, 0, false, 0x4120, true},
        {"REP LODSW at an odd offset", {0xF3, 0xAD}, 0x1001, 0x3000, 0, 0, false, 0x2020, true},
    };
    const Place places[] = {{"low memory", 0x1000, 0x100, 0x2000, true},
                            {"data on and off the video page", 0x1000, 0x100, 0x3F01, true}};
    const LoopCase loops[] = {{Timing::kBus386, false},
                              {Timing::kBus386, true},
                              {Timing::kCycles486, false},
                              {Timing::kFull486, false},
                              {Timing::kFull486Cached, false}};
    uint64_t bulk = 0;
    for (const RepeatCase& c : cases) {
        for (const Place& p : places) {
            for (const LoopCase& loop : loops) {
                for (const Way way : {Way::kShortSlices, Way::kLongSlices}) {
                    SCOPED_TRACE(testing::Message() << c.what << ", " << p.what << ", loop " << int(loop.timing)
                                                    << (loop.sx ? " (386SX)" : "") << ", way " << int(way));
                    Twin t(Mode::kReal, FamilyOf(loop.timing), loop.timing);
                    Prepare(t, c, p, loop, false, 41);
                    if (way == Way::kShortSlices)
                        t.RunAndCompare(20000, 6);
                    else
                        t.RunAndCompare(1000, 300);
                    ASSERT_FALSE(HasFatalFailure());
                    ASSERT_TRUE(t.b.cpu.halted);
                    bulk += t.a.cpu.dynarec->bulk_string_elements;
                }
            }
        }
    }
    EXPECT_GT(bulk, 20000u) << "elements taken in bulk in blocks";
}

// A repeated STOSB or MOVSB that writes the immediate of the MOV after it
// in the same block, a new value each pass: the block must see its own
// bytes change and run the MOV as rewritten, on the 386 and 486 loops.
TEST(DynarecRepeatStrings, StringsWritingTheirOwnBlockMatchTheInterpreter) {
    // bp = 60 ; top: mov ax,bp ; mov si,bp ; mov di,ip+16 ; mov cx,2 ; cld ;
    // <op> ; mov dx,0 ; add bx,dx ; dec bp ; jnz top ; hlt
    const auto program = [](uint16_t ip, uint8_t op) {
        Bytes code = {0xBD, 0x3C, 0x00, 0x89, 0xE8, 0x89, 0xEE, 0xBF, 0x00, 0x00, 0xB9, 0x02, 0x00,
                      0xFC, 0xF3, 0x00, 0xBA, 0x00, 0x00, 0x01, 0xD3, 0x4D, 0x75, 0xEC, 0xF4};
        code[8] = uint8_t(ip + 16);
        code[9] = uint8_t((ip + 16) >> 8);
        code[15] = op;
        return code;
    };
    const LoopCase loops[] = {{Timing::kBus386, false},
                              {Timing::kCycles486, false},
                              {Timing::kFull486, false},
                              {Timing::kFull486Cached, false}};
    // The recompiler soon leaves code that rewrites itself to the
    // interpreter: the first passes are the ones that run in blocks.
    uint64_t in_blocks = 0;
    for (const uint8_t op : {uint8_t(0xAA), uint8_t(0xA4)}) {
        for (const LoopCase& loop : loops) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << (op == 0xAA ? "REP STOSB" : "REP MOVSB") << ", loop "
                                                << int(loop.timing) << ", slices up to " << slice << " cycles");
                Twin t(Mode::kReal, FamilyOf(loop.timing), loop.timing);
                t.Each([&](InterpMachine& m) {
                    m.SetRealMode(0x1000, 0x100);
                    m.cpu.LoadRealModeSegment(SEG_DS, 0x2000);
                    m.cpu.LoadRealModeSegment(SEG_ES, 0x1000);
                    for (uint32_t offset = 0; offset < 0x100; ++offset) m.Ram()[0x20000 + offset] = uint8_t(offset * 7);
                    m.cpu.regs[3] = 0;
                });
                t.Place(program(0x100, op));
                t.RunAndCompare(slice == 6 ? 2000 : 200, slice);
                ASSERT_FALSE(HasFatalFailure());
                ASSERT_TRUE(t.b.cpu.halted);
                in_blocks += t.a.cpu.dynarec->block_instructions;
            }
        }
    }
    EXPECT_GT(in_blocks, 0u) << "some passes ran in blocks";
}

}  // namespace
