// A block that is one fully timed 486 run looping to its start goes on into
// its next pass storing only part of the state its jump back's charge leaves
// (the rest, its mask and count, EIP and the target's count, waits for the
// ways out of that pass), and its last member's check notes the slice's
// count from the wait total the members held. A compressor's match loop runs
// through all of it: its first member reads at EBX+ECX (BX+DI in 16-bit
// code), the reads walking from plain memory onto the video page, whose
// waits differ; word reads are refused in the run every other pass, when
// misaligned, which is the way out at a pass's first access; slices of 1 to
// 6 cycles end at the jump back, before a pass. A sort's partition scan,
// whose run has that single read, holds its wait total from pass to pass
// as well, its compare charged before the host's. Some cases end the loop at
// its page's last byte or rewrite one of its bytes through the bus between
// rounds. Each runs in step with the interpreter on every 486 loop and the
// Pentium's.

#include <gtest/gtest.h>

#include "dynarec_twin.h"

namespace {

// A loop's code: mov edx,4; outer: xor ecx,ecx; match: mov al,[ebx+ecx];
// cmp al,[esi+ecx]; jne next; inc ecx; cmp ecx,60h; jae next;
// lea eax,[esi+ecx]; cmp eax,7FFFFFFFh; jb match; next: dec edx;
// jnz outer; hlt (with words: mov ax and cmp ax, refused in a run when
// misaligned, every other pass). In 16-bit code BX+DI for both reads and
// the sum, compared with 7FFFh. `rewrite` is the offset of a byte that
// can change without changing what the loop does (the first read's SIB
// byte, 0Bh or 19h, in 32-bit code) or changes only its count (the
// compare's immediate, 60h or 5Fh, in 16-bit code); `next` the loop's end.
struct MatchLoop {
    Bytes code;
    uint32_t rewrite, next;
};

MatchLoop MatchLoopOf(bool wide, bool words) {
    if (wide) {
        Bytes code = {0xBA, 0x04, 0x00, 0x00, 0x00, 0x31, 0xC9, 0x8A, 0x04, 0x0B, 0x3A, 0x04, 0x0E,
                      0x75, 0x13, 0x41, 0x81, 0xF9, 0x60, 0x00, 0x00, 0x00, 0x73, 0x0A, 0x8D, 0x04,
                      0x0E, 0x3D, 0xFF, 0xFF, 0xFF, 0x7F, 0x72, 0xE5, 0x4A, 0x75, 0xE0, 0xF4};
        if (!words) return {code, 9, 0x22};
        code[7] = code[10] = 0;  // (made 66h 8Bh and 66h 3Bh below)
        code.insert(code.begin() + 7, 0x66);
        code.insert(code.begin() + 11, 0x66);
        code[8] = 0x8B;
        code[12] = 0x3B;
        code[35] = 0xE3;  // jb match
        code[38] = 0xDE;  // jnz outer
        return {code, 10, 0x24};
    }
    Bytes code = {0xBA, 0x04, 0x00, 0x31, 0xFF, 0x8A, 0x01, 0x3A, 0x01, 0x75, 0x0E, 0x47, 0x81, 0xFF, 0x60,
                  0x00, 0x73, 0x07, 0x8D, 0x01, 0x3D, 0xFF, 0x7F, 0x72, 0xEC, 0x4A, 0x75, 0xE7, 0xF4};
    if (words) code[5] = 0x8B, code[7] = 0x3B;
    return {code, 14, 0x19};
}

// A sort's partition scan eight times over: mov [sentinel],-1 (40020h);
// mov eax,-1; mov ecx,8; outer: mov ebx,3FFC0h; scan: cmp [ebx],eax;
// jae next; add ebx,4; jmp scan; next: dec ecx; jnz outer; hlt. A single
// read, which the run's start and charge time alone, walking onto the video
// page to the sentinel there; with `misaligned` the step is half the
// operand, so that every other pass's read is refused, and the sentinel at
// 3FFF0h in plain RAM, so that the compare's operands decide the way out
// in the run. In 16-bit code BX (from 0FC0h in DS at 3F000h), AX, CX and
// a word sentinel.
MatchLoop ScanLoopOf(bool wide, bool misaligned) {
    if (wide) {
        Bytes code = {0xC7, 0x05, 0x20, 0x00, 0x04, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xB8, 0xFF, 0xFF,
                      0xFF, 0xFF, 0xB9, 0x08, 0x00, 0x00, 0x00, 0xBB, 0xC0, 0xFF, 0x03, 0x00, 0x39,
                      0x03, 0x73, 0x05, 0x83, 0xC3, 0x04, 0xEB, 0xF7, 0x49, 0x75, 0xEF, 0xF4};
        if (misaligned) code[31] = 0x02, code[2] = 0xF0, code[3] = 0xFF, code[4] = 0x03;
        return {code, 31, 0x22};
    }
    Bytes code = {0xC7, 0x06, 0x20, 0x10, 0xFF, 0xFF, 0xB8, 0xFF, 0xFF, 0xB9, 0x08, 0x00, 0xBB, 0xC0,
                  0x0F, 0x39, 0x07, 0x73, 0x05, 0x83, 0xC3, 0x02, 0xEB, 0xF7, 0x49, 0x75, 0xF1, 0xF4};
    if (misaligned) code[21] = 0x01, code[2] = 0xF0, code[3] = 0x0F;
    return {code, 21, 0x18};
}

struct LoopCase {
    const char* what;
    Mode mode;
    bool words;         // word reads, refused when misaligned
    bool page_end;      // the loop's last byte is its page's last
    bool rewritten;     // the loop's byte at `rewrite` changes through the bus between rounds
    bool scan = false;  // ScanLoopOf rather than MatchLoopOf (words: misaligned)
};

const LoopCase kLoopCases[] = {
    {"real mode, byte reads", Mode::kReal, false, false, false},
    {"real mode, word reads", Mode::kReal, true, false, false},
    {"real mode, word reads, ending at its page's end", Mode::kReal, true, true, false},
    {"real mode, byte reads, its compare's immediate rewritten", Mode::kReal, false, false, true},
    {"flat 32-bit, byte reads", Mode::kFlat32, false, false, false},
    {"flat 32-bit, word reads", Mode::kFlat32, true, false, false},
    {"flat 32-bit, byte reads, ending at its page's end", Mode::kFlat32, false, true, false},
    {"flat 32-bit, word reads, its first read's SIB byte rewritten", Mode::kFlat32, true, false, true},
    {"paged 32-bit, word reads", Mode::kPaged32, true, false, false},
    {"paged 32-bit, byte reads, ending at its page's end, its SIB byte rewritten", Mode::kPaged32, false, true, true},
    {"real mode, scan", Mode::kReal, false, false, false, true},
    {"real mode, scan misaligned every other pass", Mode::kReal, true, false, false, true},
    {"flat 32-bit, scan", Mode::kFlat32, false, false, false, true},
    {"flat 32-bit, scan misaligned every other pass, ending at its page's end", Mode::kFlat32, true, true, false, true},
    {"paged 32-bit, scan", Mode::kPaged32, false, false, false, true},
};

void RunMatchLoop(const LoopCase& c, Timing timing, uint32_t slice) {
    const bool wide = Is32(c.mode);
    const MatchLoop loop = c.scan ? ScanLoopOf(wide, c.words) : MatchLoopOf(wide, c.words);
    Twin t(c.mode, timing == Timing::kPentium ? 5 : 4, timing);
    const uint32_t page = t.CodeAddress() & ~0xFFFu;
    const uint32_t start = c.page_end ? page + 0x1000 - loop.next : page + 0x100;
    t.Each([&](InterpMachine& m) {
        m.cpu.eip = start - m.cpu.seg[SEG_CS].base;
        m.cpu.fetch.length = 0;
        // The reads begin 40h bytes below the video page at 40000h.
        if (wide) {
            m.cpu.regs[3] = m.cpu.regs[6] = 0x3FFC0;
        } else {
            m.cpu.seg[SEG_DS].selector = 0x3F00;
            m.cpu.seg[SEG_DS].base = 0x3F000;
            m.cpu.regs[3] = 0x0FC0;
        }
    });
    t.Place(loop.code, start);
    for (int round = 0; round < 4000 && !(t.a.cpu.halted && t.b.cpu.halted); ++round) {
        t.RunAndCompare(slice == 6 ? 20 : 2, slice);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        // (Every eighth round: a page whose blocks keep changing runs
        // interpreted for a while.)
        if (c.rewritten && (round & 7) == 7) {
            const bool other = (round >> 3) & 1;
            const uint8_t byte = wide ? (other ? 0x0B : 0x19) : (other ? 0x60 : 0x5F);
            t.Each([&](InterpMachine& m) { m.bus.Write8(start + loop.rewrite, byte, nullptr); });
        }
    }
    EXPECT_TRUE(t.b.cpu.halted) << "the loops ran to their end";
    // (The cycle tables' loop leaves such 66h forms to its cached path.)
    if (timing != Timing::kCycles486 || !(wide && c.words)) {
        EXPECT_GT(t.a.cpu.dynarec->block_instructions, 500u) << "the loop ran compiled";
    }
    // (With paging off; a loop whose fetch runs on into the next page's
    // first line is not one such run in real mode.)
    if (timing == Timing::kFull486Cached && c.mode != Mode::kPaged32 && !c.page_end) {
        EXPECT_GT(t.a.cpu.dynarec->timed_run_loops, 0u) << "no block looped as one run";
    }
}

TEST(DynarecLoopLeaves, MatchLoopsOweTheirSettleOnlyToTheirWaysOut) {
    for (const LoopCase& c : kLoopCases) {
        for (const Timing timing : {Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached, Timing::kPentium}) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message()
                             << c.what << ", loop " << int(timing) << ", slices up to " << slice << " cycles");
                RunMatchLoop(c, timing, slice);
                if (HasFatalFailure()) return;
            }
        }
    }
}

}  // namespace
