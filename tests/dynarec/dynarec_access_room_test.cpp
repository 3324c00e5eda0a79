// A fully timed 486 run whose accesses before its last member all find
// plain RAM charges their constant waits with no limit test of their own:
// the run's start, a looping pass's way back in and the tests that remain
// leave room for the whole cycles those waits can reach. Each loop keeps
// its accesses in plain RAM, with SETccs, stores, pushes and pops among
// them, so that the room is all the run has; in slices of 1-6 cycles the
// limit falls before every member, and the compiled machine must stop where
// the interpreter does, with the same wait total.

#include <gtest/gtest.h>

#include "dynarec_twin.h"

namespace {

struct RoomCase {
    const char* what;
    bool real;   // real mode, else flat 32-bit code
    Bytes body;  // between mov (e)cx,passes and dec (e)cx / jnz
};

// 32-bit bodies walk EBX through random plain RAM at 30000h (Prepare), the
// real-mode ones BX through DS at 30000h; the stack is in plain RAM too.
const RoomCase kRoomCases[] = {
    {"one byte read and a SETcc, the run its whole loop",
     false,
     {0x8A, 0x03,        // mov al,[ebx]
      0x43,              // inc ebx
      0x8D, 0x50, 0x9F,  // lea edx,[eax-61h]
      0x80, 0xFA, 0x19,  // cmp dl,19h
      0x0F, 0x96, 0xC6,  // setbe dh
      0xC1, 0xE2, 0x05,  // shl edx,5
      0x01, 0xD6}},      // add esi,edx
    {"a read and a store whose waits differ",
     false,
     {0x8B, 0x03,                    // mov eax,[ebx]
      0x01, 0xF0,                    // add eax,esi
      0x89, 0x83, 0x00, 0x10, 0, 0,  // mov [ebx+1000h],eax
      0x31, 0xC6,                    // xor esi,eax
      0x43}},                        // inc ebx
    {"a read-modify-write, a push and a pop",
     false,
     {0x01, 0x33,  // add [ebx],esi
      0x50,        // push eax
      0x5A,        // pop edx
      0x01, 0xD6,  // add esi,edx
      0x43}},      // inc ebx
    {"four reads with a SETcc's outcome between them",
     false,
     {0x8B, 0x03,        // mov eax,[ebx]
      0x39, 0xF0,        // cmp eax,esi
      0x0F, 0x92, 0xC2,  // setb dl
      0x03, 0x73, 0x04,  // add esi,[ebx+4]
      0x03, 0x7B, 0x08,  // add edi,[ebx+8]
      0x03, 0x73, 0x0C,  // add esi,[ebx+12]
      0x01, 0xD6,        // add esi,edx
      0x43}},            // inc ebx
    {"reads on both sides of a branch, each run straight",
     false,
     {0x8B, 0x03,        // mov eax,[ebx]
      0x03, 0x43, 0x04,  // add eax,[ebx+4]
      0x39, 0xF0,        // cmp eax,esi
      0x72, 0x02,        // jb +2
      0x01, 0xC6,        // add esi,eax
      0x8B, 0x53, 0x08,  // mov edx,[ebx+8]
      0x01, 0xD7,        // add edi,edx
      0x43}},            // inc ebx
    {"a word read, a store and a push in real mode",
     true,
     {0x8B, 0x07,        // mov ax,[bx]
      0x01, 0xF0,        // add ax,si
      0x89, 0x47, 0x40,  // mov [bx+40h],ax
      0x50,              // push ax
      0x5E,              // pop si
      0x43}},            // inc bx
    {"a byte scan with two SETccs in real mode",
     true,
     {0x8A, 0x07,        // mov al,[bx]
      0x43,              // inc bx
      0x3C, 0x60,        // cmp al,60h
      0x0F, 0x97, 0xC2,  // seta dl
      0x3C, 0xA0,        // cmp al,0A0h
      0x0F, 0x92, 0xC6,  // setb dh
      0x01, 0xD6}},      // add si,dx
};

std::vector<Mode> ModesOf(const RoomCase& c) { return {c.real ? Mode::kReal : Mode::kFlat32}; }

void Prepare(Twin& t, const RoomCase& c, Mode, uint16_t passes) {
    // (Blocks made once the loop's start is counted: the loop one block.)
    t.a.cpu.dynarec->compile_threshold = 3;
    t.Place(CountedLoopOf(c.body, passes, false, !c.real));
    // (Plain RAM ends at the video page at 40000h.)
    MapPageKind(t, 0x40, PAGE_KIND_VIDEO);
    t.Each([&](InterpMachine& m) {
        if (c.real) {
            m.cpu.seg[SEG_DS].selector = 0x3000;
            m.cpu.seg[SEG_DS].base = 0x30000;
        } else {
            m.cpu.regs[3] = 0x30000;
            m.cpu.regs[4] = 0x38000;
        }
    });
}

TEST(DynarecAccessRoom, RunsChargingWithinTheirRoomStopWhereTheInterpreterDoes) {
    for (const RoomCase& c : kRoomCases) {
        uint64_t roomed = 0;
        for (const Timing timing : {Timing::kFull486, Timing::kFull486Cached}) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message()
                             << c.what << ", loop " << int(timing) << ", slices up to " << slice << " cycles");
                Twin t(c.real ? Mode::kReal : Mode::kFlat32, 4, timing);
                Prepare(t, c, Mode::kReal, 400);
                RunTimedRunLoopToItsHalt(t, timing, slice, 40000);
                ASSERT_FALSE(HasFailure());
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 1000u) << "the loop ran compiled";
                if (timing == Timing::kFull486Cached) roomed += t.a.cpu.dynarec->timed_runs_waits_roomed;
            }
        }
        EXPECT_GT(roomed, 0u) << c.what << ": no run charged within its room";
    }
}

TEST(DynarecAccessRoom, InterruptsBetweenSlicesFindTheWaitTotalStored) {
    RunTimedRunCasesTakingInterrupts(
        kRoomCases, [](const RoomCase&, uint32_t) { return false; }, "access");
}

}  // namespace
