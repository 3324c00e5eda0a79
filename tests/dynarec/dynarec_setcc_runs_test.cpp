// A SETcc of a register inside a fully timed 486 run: its count depends on
// whether its condition held, which the run learns only from the byte it
// set, so the cycles of every member after it, of their ways out and of the
// run's settle move by that outcome. Each loop sets bytes from compares on
// data that changes from pass to pass (random RAM under a walking pointer),
// with the SETccs among reads, two-access runs, branches, stores and the
// closing jump, and must stay in step with the interpreter in the shortest
// slices (where runs reach their limit inside) and with interrupts.

#include <gtest/gtest.h>

#include "dynarec_twin.h"

namespace {

struct SetccRunCase {
    const char* what;
    bool real;   // real mode, else flat and paged 32-bit code
    Bytes body;  // between mov (e)cx,passes and dec (e)cx / jnz
    // The loop's own closing instead (the body then ends in its jump back).
    bool closes_itself = false;
    // A SETcc joins a run (not one before a form whose way out would store
    // the SETcc's count as its own).
    bool joins = true;
    // A SETcc there reads the host's flags of the compare before it.
    bool host_flags = false;
};

// 32-bit bodies walk EBX through the random RAM (Prepare); the real-mode
// ones walk BX through DS at 30000h.
const SetccRunCase kSetccRunCases[] = {
    {"between two reads, the budget their run works out leaving room for the outcomes",
     false,
     {0x8B, 0x03,        // mov eax,[ebx]
      0x39, 0xD0,        // cmp eax,edx
      0x0F, 0x92, 0xC0,  // setb al
      0x01, 0xC6,        // add esi,eax
      0x03, 0x53, 0x04,  // add edx,[ebx+4]
      0x0F, 0x9F, 0xC4,  // setg ah
      0x31, 0xC7,        // xor edi,eax
      0x8B, 0x6B, 0x08,  // mov ebp,[ebx+8]
      0x01, 0xEE,        // add esi,ebp
      0x43}},            // inc ebx
    {"three in a row into low and high bytes, read back whole",
     false,
     {0x8B, 0x03,        // mov eax,[ebx]
      0x39, 0xF0,        // cmp eax,esi
      0x0F, 0x98, 0xC2,  // sets dl
      0x0F, 0x91, 0xC6,  // setno dh
      0x0F, 0x9A, 0xC4,  // setp ah
      0x01, 0xD6,        // add esi,edx
      0x01, 0xC6,        // add esi,eax
      0x43}},            // inc ebx
    {"right before a branch, which ends the run before it",
     false,
     {0x8B, 0x03,        // mov eax,[ebx]
      0x39, 0xF0,        // cmp eax,esi
      0x0F, 0x93, 0xC2,  // setae dl
      0x72, 0x02,        // jb +2
      0x01, 0xC6,        // add esi,eax
      0x01, 0xD7,        // add edi,edx
      0x43},             // inc ebx
     false,
     false},
    {"right before a store and a read",
     false,
     {0x8B, 0x03,        // mov eax,[ebx]
      0x39, 0xF0,        // cmp eax,esi
      0x0F, 0x9C, 0xC0,  // setl al
      0x89, 0x45, 0x00,  // mov [ebp],eax
      0x03, 0x33,        // add esi,[ebx]
      0x83, 0xC5, 0x04,  // add ebp,4
      0x43},             // inc ebx
     false,
     false},
    {"a scan of one read a pass, the run its whole loop",
     false,
     {0x8A, 0x03,        // mov al,[ebx]
      0x43,              // inc ebx
      0x3C, 0x60,        // cmp al,60h
      0x0F, 0x97, 0xC2,  // seta dl
      0x3C, 0xA0,        // cmp al,0A0h
      0x0F, 0x92, 0xC6,  // setb dh
      0x20, 0xF2,        // and dl,dh
      0x01, 0xD6},       // add esi,edx
     false,
     true,
     true},
    {"first in the block and right before the jump back",
     false,
     {0x0F, 0x92, 0xC0,  // setc al
      0x01, 0xC6,        // add esi,eax
      0x13, 0x3B,        // adc edi,[ebx]
      0x43,              // inc ebx
      0x49,              // dec ecx
      0x0F, 0x95, 0xC2,  // setnz dl
      0x75, 0xF2},       // jnz to the setc
     true},
    {"a SETcc of a high byte after the loop's only read",
     false,
     {0x03, 0x06,          // add eax,[esi]
      0x39, 0xD8,          // cmp eax,ebx
      0x0F, 0x92, 0xC7,    // setb bh
      0x01, 0xD8,          // add eax,ebx
      0x83, 0xC6, 0x04}},  // add esi,4
    {"its register written over by the next member",
     false,
     {0x8B, 0x03,        // mov eax,[ebx]
      0x39, 0xF0,        // cmp eax,esi
      0x0F, 0x9E, 0xC6,  // setle dh
      0x89, 0xC2,        // mov edx,eax
      0x0F, 0x94, 0xC2,  // sete dl
      0x8D, 0x34, 0x72,  // lea esi,[edx+esi*2]
      0x43}},            // inc ebx
    // SETccs reading the flags of the register form before them straight
    // from the host's, past an LEA and a move between (a tokenizer's
    // identifier scan); a shift's carry and a subtraction's sign; and a
    // carry an increment after it leaves standing, which the host's flags
    // of that increment do not give.
    {"compares read past an LEA and a move",
     false,
     {0x8A, 0x03,        // mov al,[ebx]
      0x43,              // inc ebx
      0x8D, 0x50, 0x9F,  // lea edx,[eax-61h]
      0x80, 0xFA, 0x19,  // cmp dl,19h
      0x8D, 0x50, 0xD0,  // lea edx,[eax-30h]
      0x0F, 0x96, 0xC4,  // setbe ah
      0x80, 0xFA, 0x09,  // cmp dl,9
      0x89, 0xC7,        // mov edi,eax
      0x0F, 0x96, 0xC6,  // setbe dh
      0x08, 0xE6,        // or dh,ah
      0x01, 0xD6},       // add esi,edx
     false,
     true,
     true},
    {"a shift's carry and a subtraction's sign",
     false,
     {0x8B, 0x03,        // mov eax,[ebx]
      0xD1, 0xE0,        // shl eax,1
      0x0F, 0x92, 0xC2,  // setc dl
      0x29, 0xF0,        // sub eax,esi
      0x0F, 0x98, 0xC6,  // sets dh
      0x01, 0xD6,        // add esi,edx
      0x43}},            // inc ebx
    {"a carry left standing by an increment after it",
     false,
     {0x8B, 0x03,        // mov eax,[ebx]
      0x01, 0xF0,        // add eax,esi
      0x47,              // inc edi
      0x0F, 0x92, 0xC2,  // setc dl
      0x0F, 0x94, 0xC6,  // setz dh
      0x01, 0xD6,        // add esi,edx
      0x43}},            // inc ebx
    {"a scan in real mode",
     true,
     {0x8A, 0x07,        // mov al,[bx]
      0x43,              // inc bx
      0x3C, 0x60,        // cmp al,60h
      0x0F, 0x9E, 0xC2,  // setle dl
      0x3C, 0xA0,        // cmp al,0A0h
      0x0F, 0x97, 0xE6,  // seta dh
      0x00, 0xF2,        // add dl,dh
      0x01, 0xD6}},      // add si,dx
};

std::vector<Mode> ModesOf(const SetccRunCase& c) {
    if (c.real) return {Mode::kReal};
    return {Mode::kFlat32, Mode::kPaged32};
}

Bytes LoopOf(const SetccRunCase& c, uint16_t passes) {
    if (!c.closes_itself) return CountedLoopOf(c.body, passes, false, !c.real);
    Bytes code = {0xB9, uint8_t(passes), uint8_t(passes >> 8)};
    if (!c.real) code.insert(code.end(), {0x00, 0x00});
    code.insert(code.end(), c.body.begin(), c.body.end());
    code.push_back(0xF4);
    return code;
}

void Prepare(Twin& t, const SetccRunCase& c, Mode mode, uint16_t passes) {
    // (Blocks made once the loop's start is counted: the loop one block.)
    t.a.cpu.dynarec->compile_threshold = 3;
    t.Place(LoopOf(c, passes));
    t.Each([&](InterpMachine& m) {
        if (c.real) {
            m.cpu.seg[SEG_DS].selector = 0x3000;
            m.cpu.seg[SEG_DS].base = 0x30000;
        } else {
            // (Flat, from plain RAM into the video page at 40000h late in
            // the loop, whose reads then wait longer, which a run's budget
            // and charges compare with the limit; paged, in that page.)
            m.cpu.regs[3] = mode == Mode::kFlat32 ? 0x3FE80 : 0x40100;
        }
    });
}

// The loop ran to its end compiled, its SETccs members of runs on the
// fully timed loops.
void ExpectCompiledWithOutcomes(Twin& t, const SetccRunCase& c, Timing timing) {
    EXPECT_GT(t.a.cpu.dynarec->block_instructions, 1000u) << "the loop ran compiled";
    if (c.joins && timing == Timing::kFull486Cached) {
        EXPECT_GT(t.a.cpu.dynarec->timed_run_outcomes_compiled, 0u) << "no SETcc joined a run";
    }
}

TEST(DynarecSetccRuns, SetccInsideRunsMatchesTheInterpreter) {
    for (const SetccRunCase& c : kSetccRunCases) {
        uint64_t host_flag_sets = 0;
        for (const Mode mode : ModesOf(c)) {
            for (const Timing timing : {Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached}) {
                for (const uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message() << c.what << ", mode " << int(mode) << ", loop " << int(timing)
                                                    << ", slices up to " << slice << " cycles");
                    Twin t(mode, 4, timing);
                    Prepare(t, c, mode, 400);
                    RunTimedRunLoopToItsHalt(t, timing, slice, 40000);
                    ASSERT_FALSE(HasFailure());
                    ExpectCompiledWithOutcomes(t, c, timing);
                    if (timing == Timing::kFull486Cached) host_flag_sets += t.a.cpu.dynarec->host_flag_sets;
                }
            }
        }
        if (c.host_flags) {
            EXPECT_GT(host_flag_sets, 0u) << c.what << ": no SETcc of a run read the host's flags";
        }
    }
}

TEST(DynarecSetccRuns, InterruptsBetweenSlicesFindTheOutcomesCounted) {
    RunTimedRunCasesTakingInterrupts(
        kSetccRunCases, [](const SetccRunCase& c, uint32_t) { return c.joins; }, "SETcc");
}

}  // namespace
