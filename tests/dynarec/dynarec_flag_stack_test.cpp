// PUSHF and POPF in compiled blocks. The image PUSHF pushes holds every
// status flag the instruction before it left (those an exit would work out
// too), the control and system bits as they are, and for 32 bits the
// model's AC and ID but never RF or VM. POPF changes what the mode and
// privilege let it change, and the flags it leaves are the ones the next
// instruction reads. In virtual-8086 mode with IOPL below 3 both fault,
// also in a block made in another mode.

#include <gtest/gtest.h>

#include <iterator>

#include "dynarec_twin.h"

namespace {

const Timing kLoops[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                         Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

// The modes the tables run in: virtual-8086 mode with IOPL 3 in the real
// mode layout.
struct RunMode {
    const char* name;
    Mode mode;
    bool v86;
};
const RunMode kModes[] = {{"real mode", Mode::kReal, false},
                          {"16-bit protected mode", Mode::kProtected16, false},
                          {"flat 32-bit code", Mode::kFlat32, false},
                          {"virtual-8086 mode", Mode::kReal, true}};

// The loops below start at offset 3 (after push 40 ; pop cx): jnz there ;
// hlt.
void CloseLoop(Bytes& code) {
    code.push_back(uint8_t(-int(code.size() - 3 + 1)));
    code.push_back(0xF4);
}

// What runs before each PUSHF: the kinds of flag writers whose flags a
// block may leave owed (deferred sums, logic, INC, shifts, a multiply by a
// constant, a compare with memory) and those that set them at once.
struct Writer {
    const char* name;
    Bytes bytes;
};
const Writer kWriters[] = {
    {"add", {0x01, 0xD0}},                    // add ax,dx
    {"sub", {0x29, 0xD0}},                    // sub ax,dx
    {"adc of bytes", {0x10, 0xD0}},           // adc al,dl
    {"xor", {0x31, 0xD0}},                    // xor ax,dx
    {"inc", {0x42}},                          // inc dx
    {"shl by 1", {0xD1, 0xE0}},               // shl ax,1
    {"sar by cl", {0xD3, 0xFA}},              // sar dx,cl
    {"imul by 7", {0x6B, 0xC2, 0x07}},        // imul ax,dx,7
    {"neg", {0xF7, 0xDA}},                    // neg dx
    {"cmp with memory", {0x39, 0x56, 0x10}},  // cmp [bp+10h],dx (32 bits: [esi+10h])
    {"sahf", {0x88, 0xD4, 0x9E}},             // mov ah,dl ; sahf
    {"cmc", {0xF5}},                          // cmc
    {"test of a byte", {0xF6, 0xC2, 0x81}},   // test dl,81h
    {"std", {0xFD}},                          // std
    {"cld", {0xFC}},                          // cld
    {"nop", {0x90}},                          // the flags of the loop's last add
    // mov bx,dx ; and bh,0FCh (no TF, no IF) ; push bx ; popf
    {"popf", {0x89, 0xD3, 0x80, 0xE7, 0xFC, 0x53, 0x9D}},
};

// push 40 ; pop cx ; L: add dx,3Bh ; <writer> ; pushf ; pop bx ; add ax,bx ;
// 66 pushf ; 66 pop bx ; 66 add ax,bx ; dec cx ; jnz L ; hlt
// (The same bytes in 32-bit code, where the prefixes make the second push
// the 16-bit one.)
Bytes FlagsLoop(const Bytes& writer) {
    static const Bytes kHead = {0x6A, 0x28, 0x59, 0x83, 0xC2, 0x3B};
    static const Bytes kTail = {0x9C, 0x5B, 0x01, 0xD8, 0x66, 0x9C, 0x66, 0x5B, 0x66, 0x01, 0xD8, 0x49, 0x75};
    Bytes code;
    for (const Bytes* part : {&kHead, &writer, &kTail})
        for (const uint8_t b : *part) code.push_back(b);
    CloseLoop(code);
    return code;
}

// Every writer before PUSHF of both sizes, in real mode, 16-bit protected
// mode, flat 32-bit code and virtual-8086 mode with IOPL 3, on every loop
// in slices of up to 6 or 300 cycles, in lockstep with the interpreter.
// EFLAGS starts with IF, DF, IOPL 3, NT and (where the model has them) AC
// and ID set, and RF, which no image may hold.
TEST(FlagStack, FlagsPushedAfterEveryWriterMatchTheInterpreter) {
    for (const RunMode& md : kModes) {
        uint64_t compiled = 0, interpreted = 0;
        for (size_t wi = 0; wi < std::size(kWriters); ++wi) {
            const Writer& w = kWriters[wi];
            for (size_t l = 0; l < std::size(kLoops); ++l) {
                const Timing timing = kLoops[l];
                // Every writer and every loop in both kinds of slices.
                {
                    const uint32_t slice = (wi + l) % 2 ? 6 : 300;
                    SCOPED_TRACE(testing::Message() << md.name << ", " << w.name << ", loop " << int(timing)
                                                    << ", slices up to " << slice << " cycles");
                    Twin t(md.mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                    t.Each([&](InterpMachine& m) {
                        if (md.v86) m.SetV86Mode(3);
                        m.cpu.eflags |= EFLAGS_IF | EFLAGS_DF | 0x3000u | 0x4000u | m.cpu.eflags_extra_bits |
                                        (md.v86 ? 0 : 0x10000u);
                        m.cpu.UpdateAlignmentCheck();
                    });
                    t.Place(FlagsLoop(w.bytes));
                    t.RunAndCompare(slice == 6 ? 4000 : 400, slice);
                    ASSERT_FALSE(HasFatalFailure());
                    EXPECT_TRUE(t.b.cpu.halted || md.v86);
                    EXPECT_EQ(t.b.cpu.regs[1] & 0xFFFF, 0u) << "the loop ran to its end";
                    compiled += t.a.cpu.dynarec->block_instructions - t.a.cpu.dynarec->InterpretedInBlocks();
                    interpreted += t.a.cpu.dynarec->InterpretedInBlocks();
                }
            }
        }
        // 80 pushes of the 40 passes' 440 or so instructions: all of them in
        // the block outside virtual-8086 mode.
        if (!md.v86) {
            EXPECT_GT(compiled, uint64_t(std::size(kWriters)) * std::size(kLoops) * 300) << md.name;
            EXPECT_LT(interpreted * 50, compiled) << md.name << ": the pushes ran in the blocks";
        }
    }
}

// Blocks made in real mode reached again in virtual-8086 mode: with IOPL 3
// the pushes and pops run as the interpreter runs them; below 3 the block
// leaves at the first PUSHF or POPF for the interpreter's #GP (there is no
// IDT: both machines shut down alike) rather than run it.
TEST(FlagStack, FlagsPushesAndPopsOfRealModeBlocksReachedInVirtual8086Mode) {
    const struct {
        const char* name;
        Bytes writer;
    } firsts[] = {{"PUSHF first", {0x01, 0xD0}}, {"POPF first", {0x89, 0xD3, 0x80, 0xE7, 0xFC, 0x53, 0x9D}}};
    for (const auto& first : firsts) {
        for (const unsigned iopl : {3u, 0u}) {
            for (const Timing timing : kLoops) {
                SCOPED_TRACE(testing::Message() << first.name << ", IOPL " << iopl << ", loop " << int(timing));
                Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                const Bytes code = FlagsLoop(first.writer);
                t.Place(code);
                t.RunAndCompare(400, 300);
                ASSERT_FALSE(HasFatalFailure());
                ASSERT_TRUE(t.b.cpu.halted);
                ASSERT_GT(t.a.cpu.dynarec->block_instructions, 300u) << "the loop ran compiled in real mode";
                t.Each([&](InterpMachine& m) {
                    const uint32_t sp = m.cpu.regs[4];
                    m.SetV86Mode(iopl);
                    m.cpu.regs[4] = sp;
                    m.cpu.regs[1] = 40;
                    m.cpu.halted = false;
                    m.cpu.eip = 0x103;  // the loop's first instruction, where its block starts
                });
                const uint64_t before = t.a.cpu.dynarec->block_instructions;
                t.RunAndCompare(400, 300);
                ASSERT_FALSE(HasFatalFailure());
                if (iopl == 3) {
                    EXPECT_EQ(t.b.cpu.regs[1] & 0xFFFF, 0u) << "the loop ran to its end";
                    EXPECT_GT(t.a.cpu.dynarec->block_instructions, before) << "the real-mode block ran again";
                } else {
                    EXPECT_TRUE(t.b.cpu.shutdown) << "the first PUSHF or POPF faulted";
                    EXPECT_EQ(t.b.cpu.regs[1] & 0xFFFF, 40u);
                }
            }
        }
    }
}

// The images POPF takes: each status flag, DF, IOPL, NT and IF toggled,
// everything but TF cleared or set, and for 32 bits AC and ID toggled (AC
// changes the access path: that one the ordinary dispatch takes). After
// each, PUSHF and the conditional jumps read the flags the pop left. In
// real mode, 16-bit protected mode at CPL 0, flat 32-bit code and
// virtual-8086 mode with IOPL 3 (which keeps IOPL), on every loop, in
// lockstep with the interpreter.
// push 40 ; pop cx ; L: add dx,3Bh ; add ax,dx ; pushf ; pop bx ;
// <change> ; push bx ; popf ; pushf ; pop bx ; add si,bx ; jc +1 ; inc di ;
// jo +1 ; inc bp ; dec cx ; jnz L ; hlt. The wide cases use EBX and the
// 32-bit forms of PUSHF and POPF.
Bytes PopLoop(const Bytes& change, bool wide, bool code32) {
    Bytes code = {0x6A, 0x28, 0x59, 0x83, 0xC2, 0x3B, 0x01, 0xD0};
    const auto sized = [&](std::initializer_list<uint8_t> bytes) {
        if (wide != code32) code.push_back(0x66);
        for (const uint8_t b : bytes) code.push_back(b);
    };
    sized({0x9C});
    sized({0x5B});
    for (const uint8_t b : change) code.push_back(b);
    sized({0x53});
    sized({0x9D});
    for (const uint8_t b : {0x9C, 0x5B, 0x01, 0xDE, 0x72, 0x01, 0x47, 0x70, 0x01, 0x45, 0x49, 0x75}) code.push_back(b);
    CloseLoop(code);
    return code;
}

TEST(FlagStack, FlagsPoppedMatchTheInterpreter) {
    const struct {
        const char* name;
        Bytes change;
        bool wide;
        bool leaves = false;  // each POPF left to the ordinary dispatch
    } changes[] = {
        {"status flags toggled", {0x80, 0xF3, 0xD5}, false},              // xor bl,0D5h
        {"OF toggled", {0x80, 0xF7, 0x08}, false},                        // xor bh,08h
        {"DF toggled", {0x80, 0xF7, 0x04}, false},                        // xor bh,04h
        {"IOPL toggled", {0x80, 0xF7, 0x30}, false},                      // xor bh,30h
        {"NT toggled", {0x80, 0xF7, 0x40}, false},                        // xor bh,40h
        {"IF toggled", {0x80, 0xF7, 0x02}, false},                        // xor bh,02h
        {"all cleared", {0x31, 0xDB}, false},                             // xor bx,bx
        {"all but TF set", {0x83, 0xCB, 0xFF, 0x80, 0xE7, 0xFE}, false},  // or bx,-1 ; and bh,0FEh
        {"32 bits, status flags toggled", {0x80, 0xF3, 0xD5}, true},
        {"32 bits, ID toggled",
         {0xC1, 0xC3, 0x10, 0x80, 0xF3, 0x20, 0xC1, 0xC3, 0x10},
         true},  // rol ebx,16 ; xor bl,20h ; rol ebx,16
        {"32 bits, AC toggled", {0xC1, 0xC3, 0x10, 0x80, 0xF3, 0x04, 0xC1, 0xC3, 0x10}, true, true},
    };
    for (const RunMode& md : kModes) {
        for (const auto& c : changes) {
            Bytes change = c.change;
            // The rotates are of EBX: in 16-bit code they take the prefix.
            if (c.change[0] == 0xC1 && !Is32(md.mode)) {
                change.clear();
                for (size_t i = 0; i < c.change.size(); ++i) {
                    if (c.change[i] == 0xC1) change.push_back(0x66);
                    change.push_back(c.change[i]);
                }
            }
            for (size_t l = 0; l < std::size(kLoops); ++l) {
                const Timing timing = kLoops[l];
                const uint32_t slice = l % 2 ? 6 : 300;
                SCOPED_TRACE(testing::Message() << md.name << ", " << c.name << ", loop " << int(timing)
                                                << ", slices up to " << slice << " cycles");
                Twin t(md.mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                t.Each([&](InterpMachine& m) {
                    if (md.v86) m.SetV86Mode(3);
                    m.cpu.eflags |= EFLAGS_IF;
                });
                t.Place(PopLoop(change, c.wide, Is32(md.mode)));
                t.RunAndCompare(slice == 6 ? 4000 : 400, slice);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_EQ(t.b.cpu.regs[1] & 0xFFFF, 0u) << "the loop ran to its end";
                if (!md.v86 && !c.leaves) {
                    EXPECT_GT(t.a.cpu.dynarec->block_instructions, 400u) << "the loop ran compiled";
                }
            }
        }
    }
}

}  // namespace
