// A block of the Pentium and 486 loops may go on through a short or near JMP back to
// code below all it took before it, on its page (a bytecode interpreter's
// handler jumping back to its dispatch): the dispatch then runs at the end of
// each handler's block. In the Pentium's runs the JMP is a member the run goes
// on past; the fully timed 486 loop's runs end in it, charged in line, and
// start again at the dispatch (the basic and 386 loops leave such a jump
// between blocks). The
// JMP's count of the instruction at its target comes from bytes the block's
// entry compares, when all 16 of them are the block's. Each case runs the
// same code compiled and interpreted (dynarec_twin.h) and compares the
// machines after every slice.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "cpu/dynarec/dynarec.h"
#include "dynarec_twin.h"

namespace {

// Flat 32-bit and position independent: its table of five dwords at 30040h,
// its 16 bytecodes at 30080h, data at EDI, ECX passes:
//   start: mov esi,30080h ; xor edx,edx
//   next:  nop ; movzx eax,byte [esi] ; inc esi ; jmp [eax*4+30040h]
//   h4:    jmp next
//   h0:    add edx,eax ; inc edx ; jmp next
//   h1:    rol edx,3 ; xor edx,ecx ; jmp next
//   h2:    mov ebx,[edi] ; add edx,ebx ; add dword [edi],7 ; jmp next
//   h3:    mov esi,30080h ; dec ecx ; jnz next ; hlt
const Bytes kJumpsBack = {0xBE, 0x80, 0x00, 0x03, 0x00, 0x31, 0xD2, 0x90, 0x0F, 0xB6, 0x06, 0x46, 0xFF,
                          0x24, 0x85, 0x40, 0x00, 0x03, 0x00, 0xEB, 0xF2, 0x01, 0xC2, 0x42, 0xEB, 0xED,
                          0xC1, 0xC2, 0x03, 0x31, 0xCA, 0xEB, 0xE6, 0x8B, 0x1F, 0x01, 0xDA, 0x83, 0x07,
                          0x07, 0xEB, 0xDD, 0xBE, 0x80, 0x00, 0x03, 0x00, 0x49, 0x75, 0xD5, 0xF4};
// Offsets of next and of the handlers h0-h4, and of h1's rotate count.
constexpr uint32_t kNext = 0x07, kHandlers[] = {0x15, 0x1A, 0x21, 0x2A, 0x13}, kH1Count = 0x1C;

// The same program with its handlers' jumps back to next near JMPs
// (E9 rel32, as a compiler writes them past 127 bytes): its bytes and the
// offsets above for it.
struct Program32 {
    Bytes code;
    uint32_t handlers[5], h1_count;
};
Program32 NearJumpsBack() {
    Program32 p;
    Bytes& c = p.code;
    c.assign(kJumpsBack.begin(), kJumpsBack.begin() + 0x13);
    const auto jmp_next = [&] {
        const uint32_t rel = kNext - uint32_t(c.size() + 5);
        c.insert(c.end(), {0xE9, uint8_t(rel), uint8_t(rel >> 8), uint8_t(rel >> 16), uint8_t(rel >> 24)});
    };
    p.handlers[4] = uint32_t(c.size());
    jmp_next();
    p.handlers[0] = uint32_t(c.size());
    c.insert(c.end(), {0x01, 0xC2, 0x42});
    jmp_next();
    p.handlers[1] = uint32_t(c.size());
    p.h1_count = p.handlers[1] + 2;
    c.insert(c.end(), {0xC1, 0xC2, 0x03, 0x31, 0xCA});
    jmp_next();
    p.handlers[2] = uint32_t(c.size());
    c.insert(c.end(), {0x8B, 0x1F, 0x01, 0xDA, 0x83, 0x07, 0x07});
    jmp_next();
    p.handlers[3] = uint32_t(c.size());
    c.insert(c.end(), {0xBE, 0x80, 0x00, 0x03, 0x00, 0x49, 0x75, uint8_t(kNext - (c.size() + 8)), 0xF4});
    return p;
}
constexpr uint32_t kTable = 0x30040, kCodes = 0x30080, kData = 0x30100;
const Bytes kCodesBytes = {0, 1, 4, 2, 0, 1, 1, 2, 4, 0, 2, 1, 0, 4, 2, 3};
constexpr uint32_t kPte = 0x181000;  // SetFlatPaged's page table

}  // namespace

// The program, with short and with near JMPs back, at four places: well
// inside its page; with the 16 bytes at
// next running past the page's end, h4 (the only handler left on next's
// page) last on it (its JMP then compares them as it runs); with next
// ending its page, the handlers on the next one (no JMP is followed); and
// on a ROM page (the 486's runs then read the code's page kind).
// Every run loop, the Pentium's on the memory waits of the 133, 166 and
// 200, flat and paged, whole chains and slices of 1-300 and 1-6 cycles. Between slices: next's NOP ; MOVZX becomes XOR EAX,EAX ;
// MOV AL,[ESI] (another count at the JMPs' target, in bytes every handler's
// block took), h1's rotate count changes, the table sends bytecode 1 to h0;
// paged, h1's page is then mapped to a copy with another rotate count. The
// machines then run two passes more, to the halt.
TEST(DynarecJumpsBack, HandlersJumpingBackToTheirDispatchMatchTheInterpreter) {
    struct Loop {
        const char* name;
        Timing timing;
        uint32_t memory_wait;  // the Pentium's, 1/256 cycles (0: the model's)
    };
    const Loop loops[] = {{"basic", Timing::kBasic, 0},
                          {"386 bus", Timing::kBus386, 0},
                          {"486 cycles", Timing::kCycles486, 0},
                          {"486 fully timed", Timing::kFull486, 0},
                          {"486 cached", Timing::kFull486Cached, 0},
                          {"Pentium 133", Timing::kPentium, 0xC0},
                          {"Pentium 166", Timing::kPentium, 0xF0},
                          {"Pentium 200", Timing::kPentium, 0x120}};
    struct Placement {
        const char* name;
        uint32_t next_at[2];  // with short JMPs, with near ones
        bool followed[2];     // the handlers' JMPs are followed where the loop follows (short, near)
        bool rom;             // the code's page a ROM page (its bytes rewritten behind the bus all the same)
        bool run_jump;        // the cached 486 loop's runs end in the JMPs, charged in line
    };
    // (h4's near JMP, its last five bytes on next's page, is not followed
    // there.)
    const Placement placements[] = {{"inside its page", {0x20100, 0x20100}, {true, true}, false, true},
                                    {"next's bytes past the page end", {0x20FF2, 0x20FEF}, {true, false}, false, false},
                                    {"handlers on the next page", {0x20FF4, 0x20FF4}, {false, false}, false, false},
                                    {"on a ROM page", {0x3D100, 0x3D100}, {true, true}, true, true}};
    Program32 short_form = {kJumpsBack, {}, kH1Count};
    std::memcpy(short_form.handlers, kHandlers, sizeof(kHandlers));
    const Program32 forms[2] = {short_form, NearJumpsBack()};
    for (const bool near : {false, true})
        for (const Placement& place : placements)
            for (const Loop& loop : loops)
                for (const Mode mode : {Mode::kFlat32, Mode::kPaged32})
                    for (const uint32_t slice : {3000u, 300u, 6u}) {
                        SCOPED_TRACE(testing::Message() << (near ? "near JMPs, " : "short JMPs, ") << place.name << ", "
                                                        << loop.name << ", mode " << int(mode) << ", slices " << slice);
                        const Program32& form = forms[near];
                        // (Whole chains and the shortest slices with RAM below
                        // 2 GiB, where entries compare the bytes at their host
                        // address itself, those below the entry too.)
                        Twin t(mode, loop.timing == Timing::kBasic ? 4 : FamilyOf(loop.timing), loop.timing,
                               slice != 300);
                        if (loop.memory_wait) t.ta.pentium_memory_wait = t.tb.pentium_memory_wait = loop.memory_wait;
                        const Dynarec& d = *t.a.cpu.dynarec;
                        const bool whole = slice == 3000;
                        const uint32_t at = place.next_at[near] - kNext;
                        t.Each([&](InterpMachine& m) {
                            for (uint32_t i = 0; i < 5; ++i) m.Poke32(kTable + 4 * i, at + form.handlers[i]);
                            std::memcpy(m.Ram() + kCodes, kCodesBytes.data(), kCodesBytes.size());
                            m.cpu.regs[1] = 1000000;
                            m.cpu.regs[7] = kData;
                            m.cpu.eip = at;
                        });
                        t.Place(form.code, at);
                        if (place.rom) MapPageKind(t, at >> 12, PAGE_KIND_ROM);
                        const int slices = whole ? 30 : slice == 300 ? 60 : 600;
                        t.RunAndCompare(slices, slice, !whole);
                        ASSERT_FALSE(HasFatalFailure());
                        ASSERT_FALSE(t.b.cpu.halted) << "the rewrites land before the end";
                        // (Not while EIP is inside the instructions rewritten.)
                        while (t.b.cpu.eip - (at + kNext) - 1 < 3) {
                            t.RunAndCompare(1, 1, false);
                            ASSERT_FALSE(HasFatalFailure());
                        }
                        t.Each([&](InterpMachine& m) {
                            m.Poke(at + kNext, {0x31, 0xC0, 0x8A, 0x06});
                            m.Ram()[at + form.h1_count] = 5;
                        });
                        t.RunAndCompare(slices, slice, !whole);
                        ASSERT_FALSE(HasFatalFailure());
                        ASSERT_FALSE(t.b.cpu.halted);
                        t.Each([&](InterpMachine& m) { m.Poke32(kTable + 4, at + form.handlers[0]); });
                        t.RunAndCompare(slices, slice, !whole);
                        ASSERT_FALSE(HasFatalFailure());
                        if (mode == Mode::kPaged32) {
                            ASSERT_FALSE(t.b.cpu.halted);
                            t.Each([&](InterpMachine& m) {
                                // (The table back to h1 first, which the copy's
                                // rotate count then shows.)
                                m.Poke32(kTable + 4, at + form.handlers[1]);
                                const uint32_t page = (at + form.handlers[1]) >> 12;
                                std::memcpy(m.Ram() + 0x50000, m.Ram() + (page << 12), 0x1000);
                                m.Ram()[0x50000 + ((at + form.h1_count) & 0xFFF)] = 7;
                                const uint32_t pte = 0x50000 | 7;
                                std::memcpy(m.Ram() + kPte + page * 4, &pte, 4);
                                m.cpu.FlushTlb();
                            });
                        }
                        // Two passes more, to the halt.
                        t.Each([&](InterpMachine& m) { m.cpu.regs[1] = 2; });
                        t.RunAndCompare(whole ? 200 : slice == 300 ? 2000 : 40000, slice, !whole);
                        ASSERT_FALSE(HasFatalFailure());
                        EXPECT_TRUE(t.b.cpu.halted);
                        EXPECT_EQ(t.a.cpu.regs[1], 0u);
                        ExpectIndirectTargetsCurrent(d);
                        const bool follows = loop.timing != Timing::kBasic && loop.timing != Timing::kBus386;
                        if (!whole) continue;
                        const bool followed = place.followed[near];
                        EXPECT_EQ(d.blocks_through_jumps_back > 0, follows && followed) << d.blocks_through_jumps_back;
                        if (loop.timing == Timing::kPentium) {
                            EXPECT_EQ(d.pentium_run_jumps_back > 0, followed) << d.pentium_run_jumps_back;
                        }
                        if (loop.timing == Timing::kFull486Cached) {
                            EXPECT_EQ(d.timed_run_jumps_back > 0, place.run_jump) << d.timed_run_jumps_back;
                        }
                        EXPECT_GT(d.native_transfers, 10 * d.run_loop_entries);
                    }
}

namespace {

// The same with a handler far from the dispatch, past 40 bytes that are no
// instruction's, which h2 now writes every pass (EDI at their offset 8):
//   ...  h3:  mov esi,30080h ; dec ecx ; jnz next ; hlt
//   pad: times 40 db 0
//   h5:  add edx,11111111h ; jmp next
// h5's block holds next and h5, the padding between left out of its
// entry's comparison.
Bytes FarHandler() {
    Bytes code = kJumpsBack;
    code.resize(code.size() + 40, 0);
    for (uint8_t b : {0x81, 0xC2, 0x11, 0x11, 0x11, 0x11, 0xEB, 0xA4}) code.push_back(b);
    return code;
}
constexpr uint32_t kPad = 0x33, kH5 = 0x5B, kH5Immediate = 0x5D;
const Bytes kFarCodes = {0, 5, 1, 2, 5, 4, 2, 0, 5, 1, 2, 5, 4, 1, 2, 3};

}  // namespace

// The far handler's block, in the 486 loops and on the Pentium's waits of
// the 133, 166 and 200, flat and paged, whole chains and slices of 1-300 and 1-6 cycles: h5's
// immediate rewritten between slices is found at its entry (EDX tells)
// while h2 writes the padding in its bytes every pass, then next's first
// instructions are rewritten under all the handlers' blocks.
TEST(DynarecJumpsBack, AFarHandlerPastBytesWrittenEveryPassMatchesTheInterpreter) {
    struct Loop {
        const char* name;
        Timing timing;
        uint32_t memory_wait;  // the Pentium's, 1/256 cycles
    };
    const Loop loops[] = {{"486 cycles", Timing::kCycles486, 0},     {"486 fully timed", Timing::kFull486, 0},
                          {"486 cached", Timing::kFull486Cached, 0}, {"Pentium 133", Timing::kPentium, 0xC0},
                          {"Pentium 166", Timing::kPentium, 0xF0},   {"Pentium 200", Timing::kPentium, 0x120}};
    for (const Loop& loop : loops)
        for (const Mode mode : {Mode::kFlat32, Mode::kPaged32})
            for (const uint32_t slice : {3000u, 300u, 6u}) {
                SCOPED_TRACE(testing::Message() << loop.name << ", mode " << int(mode) << ", slices " << slice);
                Twin t(mode, FamilyOf(loop.timing), loop.timing);
                if (loop.memory_wait) t.ta.pentium_memory_wait = t.tb.pentium_memory_wait = loop.memory_wait;
                const Dynarec& d = *t.a.cpu.dynarec;
                const bool whole = slice == 3000;
                const uint32_t at = 0x20100 - kNext;
                t.Each([&](InterpMachine& m) {
                    for (uint32_t i = 0; i < 5; ++i) m.Poke32(kTable + 4 * i, at + kHandlers[i]);
                    m.Poke32(kTable + 20, at + kH5);
                    std::memcpy(m.Ram() + kCodes, kFarCodes.data(), kFarCodes.size());
                    m.cpu.regs[1] = 1000000;
                    m.cpu.regs[7] = at + kPad + 8;
                    m.cpu.eip = at;
                });
                t.Place(FarHandler(), at);
                const int slices = whole ? 30 : slice == 300 ? 60 : 600;
                t.RunAndCompare(slices, slice, !whole);
                ASSERT_FALSE(HasFatalFailure());
                if (whole) {
                    EXPECT_GT(d.blocks_through_jumps_back, 0u);
                }
                t.Each([&](InterpMachine& m) { m.Poke32(at + kH5Immediate, 0x01000003); });
                t.RunAndCompare(slices, slice, !whole);
                ASSERT_FALSE(HasFatalFailure());
                while (t.b.cpu.eip - (at + kNext) - 1 < 3) {
                    t.RunAndCompare(1, 1, false);
                    ASSERT_FALSE(HasFatalFailure());
                }
                t.Each([&](InterpMachine& m) { m.Poke(at + kNext, {0x31, 0xC0, 0x8A, 0x06}); });
                t.RunAndCompare(slices, slice, !whole);
                ASSERT_FALSE(HasFatalFailure());
                t.Each([&](InterpMachine& m) { m.cpu.regs[1] = 2; });
                t.RunAndCompare(whole ? 200 : slice == 300 ? 2000 : 40000, slice, !whole);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted);
                ExpectIndirectTargetsCurrent(d);
            }
}

namespace {

// Flat 32-bit at 20000h, ECX passes of nine bytecodes: handlers after whose
// JMP back the dispatch's run starts on what the handler's run proved:
//   start:  mov esi,codes
//   next:   movzx eax,byte [esi] ; inc esi ; jmp [eax*4+table]
//   h_regs: add edx,eax ; rol edx,3 ; jmp next   (reads nothing: the
//           dispatch's run compares the read waits itself)
//   h_call: call sub ; add edx,eax ; jmp next
//   h_end:  mov esi,codes ; dec ecx ; jnz next ; hlt
//   sub:    mov eax,[esp] ; xor edx,eax ; ret
//   table:  dd h_regs, h_far, h_call, h_end
//   codes:  db 0, 1, 2, 0, 2, 1, 1, 0, 3
// and 8 KiB past next, in the modelled cache's slot of next's first line:
//   h_far:  xor edx,55h ; jmp h_regs   (h_regs' block then finds that line
//           gone when its run goes on into the dispatch's)
const Bytes kOnward = {0xBE, 0x40, 0x00, 0x02, 0x00, 0x0F, 0xB6, 0x06, 0x46, 0xFF, 0x24, 0x85, 0x30, 0x00, 0x02,
                       0x00, 0x01, 0xC2, 0xC1, 0xC2, 0x03, 0xEB, 0xEE, 0xE8, 0x0D, 0x00, 0x00, 0x00, 0x01, 0xC2,
                       0xEB, 0xE5, 0xBE, 0x40, 0x00, 0x02, 0x00, 0x49, 0x75, 0xDD, 0xF4, 0x8B, 0x04, 0x24, 0x31,
                       0xC2, 0xC3, 0x90, 0x10, 0x00, 0x02, 0x00, 0x05, 0x20, 0x02, 0x00, 0x17, 0x00, 0x02, 0x00,
                       0x20, 0x00, 0x02, 0x00, 0x00, 0x01, 0x02, 0x00, 0x02, 0x01, 0x01, 0x00, 0x03};
const Bytes kOnwardFar = {0x83, 0xF2, 0x55, 0xE9, 0x03, 0xE0, 0xFF, 0xFF};
constexpr uint32_t kOnwardAt = 0x20000, kOnwardFarAt = 0x22005, kOnwardCodes = kOnwardAt + 0x40,
                   kOnwardRegsRotate = kOnwardAt + 0x14, kOnwardStartCodes = kOnwardAt + 1,
                   kOnwardEndCodes = kOnwardAt + 0x21, kOnwardVideoCodes = 0x40000;

}  // namespace

// The dispatch's run, started where a handler's run ended in the JMP back to
// it, still finds its lines gone from the modelled cache (after h_far, whose
// code took the slot of the dispatch's first line) and the read waits the
// handler's run never compared changed when the bus record is made for
// another bus clock between slices (after h_regs), plain RAM timed by its
// place or not; a CALL followed into its routine and the RET back start runs
// of their own beside them. Every 486 loop, flat and paged, whole chains and
// slices of 1-300 and 1-6 cycles; halfway h_regs' rotate count and the
// bytecodes change (with the video page mapped, the bytecodes move onto it:
// the dispatch's first member, its read, then goes one by one after every
// handler's JMP), and the machines run on to the halt.
TEST(DynarecJumpsBack, RunsStartedAfterAJumpBackMatchTheInterpreter) {
    struct Case {
        Mode mode;
        Timing timing;
        uint32_t slice;
        bool clocks;  // the bus record made anew between slices
        bool plain;   // the video page at 40000h: the code and data below timed as DRAM by their place
    };
    std::vector<Case> cases;
    for (const Mode mode : {Mode::kFlat32, Mode::kPaged32})
        for (const Timing timing : {Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached})
            for (const uint32_t slice : {3000u, 300u, 6u})
                for (const bool clocks : {false, true})
                    for (const bool plain : {false, true})
                        if (!clocks || timing != Timing::kCycles486)
                            cases.push_back({mode, timing, slice, clocks, plain});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << int(c.mode) << ", loop " << int(c.timing) << ", slices "
                                        << c.slice << (c.clocks ? ", bus clock changing" : "")
                                        << (c.plain ? ", plain RAM below 40000h" : ""));
        Twin t(c.mode, 4, c.timing);
        const Dynarec& d = *t.a.cpu.dynarec;
        const bool whole = c.slice == 3000;
        t.Each([&](InterpMachine& m) {
            m.cpu.regs[1] = 100000;
            m.cpu.regs[4] = 0x3F000;
        });
        if (c.plain) MapPageKind(t, 0x40, PAGE_KIND_VIDEO);
        t.Place(kOnward, kOnwardAt);
        t.Place(kOnwardFar, kOnwardFarAt);
        uint32_t round = 0;
        const auto run = [&](int slices) {
            const int each = c.clocks ? 1 : slices;
            for (int done = 0; done < slices && !t.b.cpu.halted; done += each) {
                t.RunAndCompare(each, c.slice, !whole);
                if (HasFatalFailure()) return;
                if (!c.clocks) continue;
                t.SetBus486Dx2(++round & 1);
            }
        };
        run(whole ? 60 : c.slice == 300 ? 600 : 6000);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_FALSE(t.b.cpu.halted) << "the rewrites land before the end";
        t.Each([&](InterpMachine& m) {
            m.Ram()[kOnwardRegsRotate] = 5;
            const uint32_t codes = c.plain ? kOnwardVideoCodes : kOnwardCodes;
            m.Poke(codes, {2, 2, 0, 1, 0, 0, 2, 1, 3});
            m.Poke32(kOnwardStartCodes, codes);
            m.Poke32(kOnwardEndCodes, codes);
            m.cpu.regs[1] = 3;
        });
        run(whole ? 400 : c.slice == 300 ? 4000 : 60000);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_EQ(t.a.cpu.regs[1], 0u);
        ExpectIndirectTargetsCurrent(d);
        if (c.timing == Timing::kFull486Cached && c.mode == Mode::kFlat32) {
            EXPECT_GT(d.timed_run_onward_starts, 0u) << "no dispatch's run started after a handler's";
            EXPECT_GT(d.timed_run_onward_owed_starts, 0u) << "no handler's JMP left its state to the dispatch's run";
            if (c.plain) {
                EXPECT_GT(d.plain_blocks, 0u) << "the code was not timed as DRAM by its place";
            }
        }
        if (whole) {
            EXPECT_GT(d.native_transfers, 10 * d.run_loop_entries);
        }
    }
}

namespace {

// Real mode, offsets from e (the program's first byte), DS = CS:
//   start: push cs ; pop ds ; mov si,codes ; xor dx,dx
//   next:  xor ax,ax ; mov al,[si] ; inc si ; mov bx,ax ; add bx,bx ; jmp [bx+table]
//   h0:    add dx,ax ; jmp next
//   h1:    rol dx,3 ; jmp next
//   h2:    mov si,codes ; dec cx ; jnz next ; hlt
//   table: dw h0, h1, h0, h2 (at 40)   codes: db 0, 1, 0, 1, 1, 0, 3 (at 48)
// near: the handlers' jumps back are JMP rel16 (h1 at 25, h2 at 31, the HLT
// at 37), the table and codes where they were.
Bytes RealDispatch(uint32_t e, bool near = false) {
    const auto lo = [](uint32_t v) { return uint8_t(v); };
    const auto hi = [](uint32_t v) { return uint8_t(v >> 8); };
    if (near) {
        Bytes code = {0x0E, 0x1F, 0xBE,       lo(e + 48), hi(e + 48), 0x31, 0xD2, 0x31, 0xC0,       0x8A,
                      0x04, 0x46, 0x89,       0xC3,       0x01,       0xDB, 0xFF, 0xA7, lo(e + 40), hi(e + 40),
                      0x01, 0xC2, 0xE9,       0xEE,       0xFF,       0xC1, 0xC2, 0x03, 0xE9,       0xE8,
                      0xFF, 0xBE, lo(e + 48), hi(e + 48), 0x49,       0x75, 0xE2, 0xF4, 0x90,       0x90};
        for (const uint32_t h : {20u, 25u, 20u, 31u}) {
            code.push_back(lo(e + h));
            code.push_back(hi(e + h));
        }
        for (const uint8_t op : {0, 1, 0, 1, 1, 0, 3}) code.push_back(op);
        return code;
    }
    Bytes code = {0x0E,       0x1F,       0xBE, lo(e + 48), hi(e + 48), 0x31, 0xD2, 0x31, 0xC0,       0x8A,
                  0x04,       0x46,       0x89, 0xC3,       0x01,       0xDB, 0xFF, 0xA7, lo(e + 40), hi(e + 40),
                  0x01,       0xC2,       0xEB, 0xEF,       0xC1,       0xC2, 0x03, 0xEB, 0xEA,       0xBE,
                  lo(e + 48), hi(e + 48), 0x49, 0x75,       0xE4,       0xF4, 0x90, 0x90, 0x90,       0x90};
    for (const uint32_t h : {20u, 24u, 20u, 29u}) {
        code.push_back(lo(e + h));
        code.push_back(hi(e + h));
    }
    for (const uint8_t op : {0, 1, 0, 1, 1, 0, 3}) code.push_back(op);
    return code;
}

// A block's jump to another: x: add dx,ax ; dec bx ; jnz y ; hlt ; 4 NOPs
// y: add ax,3 ; jmp x.
const Bytes kForwardOut = {0x01, 0xC2, 0x4B, 0x75, 0x05, 0xF4, 0x90, 0x90, 0x90, 0x90, 0x83, 0xC0, 0x03, 0xEB, 0xF1};

// A CALL into a routine after the loop (which the block follows into it
// on the loop's page, not on the next):
// x: add dx,ax ; call r ; dec bx ; jnz x ; hlt ; 7 NOPs ; r: add ax,3 ; ret.
const Bytes kCallOnward = {0x01, 0xC2, 0xE8, 0x0B, 0x00, 0x4B, 0x75, 0xF8, 0xF4, 0x90,
                           0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x83, 0xC0, 0x03, 0xC3};

// Runs the twins in slices of 1 to `slice` cycles until the program's HLT
// at `halt_at`, cutting CS's limit (and DS's with `with_ds`) to `cut` every
// `every` slices while it is whole and putting it back each time the #GP
// handler has halted; returns the faults the handler counted in DI.
uint32_t RunCuttingTheCodeLimit(Twin& t, uint32_t cut, int every, uint32_t slice, uint32_t halt_at, bool with_ds) {
    std::mt19937 lengths(slice);
    uint32_t cuts = 0;
    for (int i = 0; i < 200000 && !(t.b.cpu.halted && t.b.cpu.eip == halt_at + 1); ++i) {
        const bool in_handler = t.b.cpu.halted;
        if (in_handler || (i >= every && i % every == 0 && t.b.cpu.seg[SEG_CS].limit == 0xFFFF)) {
            t.Each([&](InterpMachine& m) {
                m.cpu.seg[SEG_CS].limit = in_handler ? 0xFFFF : cut;
                if (with_ds) m.cpu.seg[SEG_DS].limit = in_handler ? 0xFFFF : cut;
                m.cpu.OnCodeSegmentChanged();
                if (with_ds) m.cpu.OnSegmentChanged(m.cpu.seg[SEG_DS]);
                m.cpu.halted = 0;
            });
        }
        t.RunAndCompare(1, 1 + lengths() % slice, false);
        if (testing::Test::HasFatalFailure()) break;
        cuts = t.b.cpu.regs[7] & 0xFFFF;
    }
    return cuts;
}

}  // namespace

// A Pentium run's jump back to bytes of its own block (a handler's JMP back
// to its dispatch) is taken without comparing CS's limit, which the window
// the block's entry found those bytes in ends at; a jump to bytes outside
// the block still compares it. With CS's and DS's limits cut between slices
// (every 10th of 1-300 cycles, every 100th of fewer) inside a handler,
// inside the dispatch's JMP, past the code (the table's reads beyond it), in
// the bytecodes (the dispatch's read right after the JMP back) and, in the
// other programs, between a block's JNZ and its target and between a CALL
// and its routine, on the loop's page (the block follows the CALL, which
// compares no target among the bytes the entry found in the window) and
// on the next (one it does not follow), the run loop, the
// jump or the read raises #GP where the interpreter does, at the EIP it
// does (real mode: the handler at vector 13 counts it in DI and halts; the
// limits are then put back and it returns). Slices of 1-3, 1-6 and 1-300
// cycles.
TEST(DynarecJumpsBack, JumpsBackToTheBlocksOwnBytesStayWithinACutCodeLimit) {
    enum Program { kDispatch, kForward, kCall };
    struct Case {
        const char* what;
        Program program;  // RealDispatch, kForwardOut or kCallOnward
        uint32_t cut;     // the limit's last offset from the program's first byte
        uint32_t start = 0x11400;
    };
    const Case cases[] = {{"cut in a handler", kDispatch, 25},
                          {"cut in the dispatch's JMP", kDispatch, 17},
                          {"cut past the code", kDispatch, 38},
                          {"cut in the bytecodes", kDispatch, 50},
                          {"cut between a JNZ and its target", kForward, 9},
                          {"cut between a CALL and its routine", kCall, 15},
                          {"cut between a CALL and its routine on the next page", kCall, 15, 0x11FF0}};
    for (const Case& k : cases)
        for (const uint32_t slice : {3u, 6u, 300u}) {
            SCOPED_TRACE(testing::Message() << k.what << ", slices up to " << slice);
            Twin t(Mode::kReal, FamilyOf(Timing::kPentium), Timing::kPentium);
            const uint32_t cs_base = t.CodeAddress() - t.a.cpu.eip;
            const bool dispatch = k.program == kDispatch;
            const uint32_t start = k.start, e = start - cs_base;
            const Bytes code = dispatch ? RealDispatch(e) : k.program == kCall ? kCallOnward : kForwardOut;
            const uint32_t halt_at = e + (dispatch ? 35 : k.program == kCall ? 8 : 5);
            RealHandler(t, 13, {0x47, 0xF4});
            t.Each([&](InterpMachine& m) {
                m.cpu.eip = e;
                m.cpu.regs[1] = 300;   // cx: passes through the bytecodes
                m.cpu.regs[3] = 4000;  // bx: passes through x
                m.cpu.regs[7] = 0;
            });
            t.Place(code, start);
            const uint32_t cuts = RunCuttingTheCodeLimit(t, e + k.cut, slice == 300 ? 10 : 100, slice, halt_at, true);
            if (HasFatalFailure()) return;
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_EQ(t.b.cpu.eip, halt_at + 1) << "ran to the program's HLT";
            EXPECT_GT(cuts, 5u) << "the cut limit was met";
            const Dynarec& d = *t.a.cpu.dynarec;
            if (dispatch) {
                EXPECT_GT(d.pentium_run_jumps_back, 0u) << "the handlers' runs went on through their JMPs";
                EXPECT_GT(d.pentium_run_jumps_through, 0u) << "the runs did not end in the dispatch's JMP";
                EXPECT_GT(d.pentium_run_jumps_through_step_in_cycles, 0u) << "no such run settled from the cycles";
                EXPECT_EQ(d.pentium_run_jumps_through_unnoted, d.pentium_run_jumps_through)
                    << "such a run noted the step start before its JMP";
            }
            if (k.program == kCall && (start & 0xFFF) + code.size() <= 0x1000) {
                EXPECT_GT(d.pentium_run_inner_calls, 0u) << "the run went on into the routine";
            }
            EXPECT_GT(t.a.cpu.compiled_instructions_run, 0u);
        }
}

namespace {

// Real mode, offsets from e, CX outer passes of three inner ones each:
//   x: add dx,ax ; dec bx ; jz z ; add ax,3 ; jmp x      (e+0 to e+9)
//   z: mov bl,3 ; dec cx ; jnz x ; hlt                   (e+10 to e+15)
// x's JZ goes to the byte right after x's own, z's JNZ back below z's start.
const Bytes kBelowAndPast = {0x01, 0xC2, 0x4B, 0x74, 0x05, 0x83, 0xC0, 0x03,
                             0xEB, 0xF6, 0xB3, 0x03, 0x49, 0x75, 0xF1, 0xF4};

}  // namespace

namespace {

// Real mode: the program placed at 11400h (its first byte at offset e), the
// handler at vector 13 counting #GP in DI and halting, run from e with CS's
// limit cut at e+cut between slices, to its HLT at e+halt, which it reaches
// with the cut met at least min_cuts times and code compiled.
void RunRealProgramUnderACutLimit(Twin& t, const Bytes& program, uint32_t halt, uint32_t cut, uint32_t min_cuts,
                                  uint32_t slice, const std::function<void(InterpMachine&)>& registers) {
    const uint32_t cs_base = t.CodeAddress() - t.a.cpu.eip;
    const uint32_t start = 0x11400, e = start - cs_base;
    const uint32_t halt_at = e + halt;
    RealHandler(t, 13, {0x47, 0xF4});
    t.Each([&](InterpMachine& m) {
        m.cpu.eip = e;
        m.cpu.regs[7] = 0;
        registers(m);
    });
    t.Place(program, start);
    const uint32_t cuts = RunCuttingTheCodeLimit(t, e + cut, slice == 300 ? 5 : 20, slice, halt_at, false);
    if (testing::Test::HasFatalFailure()) return;
    EXPECT_TRUE(t.b.cpu.halted);
    EXPECT_EQ(t.b.cpu.eip, halt_at + 1) << "ran to the program's HLT";
    EXPECT_GE(cuts, min_cuts) << "the cut limit was met";
    EXPECT_GT(t.a.cpu.compiled_instructions_run, 0u);
}

}  // namespace

// A jump to an EIP below the end of its block's bytes lies within CS's
// limit, which the window the entry found those bytes in ends at: a jump
// back below the block's start (a loop's head in a block of its own) is
// taken without comparing it, a jump to the byte right after the block
// still compares it. With CS's limit cut between slices at the last byte
// of x (its JZ out then raises #GP), inside z and at z's last byte (its JNZ
// back to x is taken, the HLT after it faults), every run loop raises #GP
// where the interpreter does (the handler at vector 13 counts it in DI and
// halts; the limit is then put back and it returns). Slices of 1-6 and
// 1-300 cycles.
TEST(DynarecJumpsBack, JumpsBelowTheBlocksEndAndPastItMeetACutCodeLimitAsInterpreted) {
    struct Case {
        const char* what;
        uint32_t cut;       // the limit's last offset from the program's first byte
        uint32_t min_cuts;  // faults the handler counts at least (past z's last byte: the HLT's alone)
    };
    const Case cases[] = {{"cut at x's last byte", 9, 5}, {"cut inside z", 12, 5}, {"cut at z's last byte", 14, 0}};
    for (const Case& k : cases)
        for (const Timing timing : kAlongJumpLoops)
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << k.what << ", loop " << int(timing) << ", slices up to " << slice);
                Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                RunRealProgramUnderACutLimit(t, kBelowAndPast, 15, k.cut, k.min_cuts, slice, [](InterpMachine& m) {
                    m.cpu.regs[1] = 1000;  // cx: outer passes
                    m.cpu.regs[3] = 3;     // bx: inner passes
                });
                if (HasFatalFailure()) return;
            }
}

// The real-mode dispatch with its handlers' jumps back near JMPs (JMP
// rel16), which the 486 loops' blocks follow as they follow short ones:
// with CS's limit cut between slices at h1's last byte before its JMP,
// inside that JMP and inside the dispatch's JMP, every run loop raises #GP
// where the interpreter does (the handler at vector 13 counts it in DI and
// halts; the limit is then put back and it returns). Slices of 1-6 and
// 1-300 cycles.
TEST(DynarecJumpsBack, NearJumpsBackToADispatchMeetACutCodeLimitAsInterpreted) {
    struct Case {
        const char* what;
        uint32_t cut;  // the limit's last offset from the program's first byte
    };
    const Case cases[] = {
        {"cut before a handler's JMP", 27}, {"cut inside a handler's JMP", 29}, {"cut inside the dispatch's JMP", 17}};
    for (const Timing timing : kAlongJumpLoops) {
        uint64_t followed = 0;
        for (const Case& k : cases)
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << k.what << ", loop " << int(timing) << ", slices up to " << slice);
                Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                const uint32_t e = 0x11400 - (t.CodeAddress() - t.a.cpu.eip);
                RunRealProgramUnderACutLimit(t, RealDispatch(e, true), 37, k.cut, 5, slice, [](InterpMachine& m) {
                    m.cpu.regs[1] = 300;   // cx: passes through the bytecodes
                    m.cpu.regs[3] = 4000;  // bx
                });
                if (HasFatalFailure()) return;
                followed += t.a.cpu.dynarec->blocks_through_jumps_back;
            }
        // (The 486 cycle-table and cached fully timed loops' blocks follow
        // them in some of the cases: a block made while the limit is cut
        // ends before the JMP past it. Here the fully timed loop with the
        // cache off and the Pentium's follow none.)
        if (timing == Timing::kBasic || timing == Timing::kBus386 || timing == Timing::kCycles486 ||
            timing == Timing::kFull486Cached) {
            EXPECT_EQ(followed > 0, timing == Timing::kCycles486 || timing == Timing::kFull486Cached)
                << "loop " << int(timing) << ": " << followed;
        }
    }
}

namespace {

// Real mode, offsets from e, CX passes, the forward jump taken when CL & BL
// is not 0:
//   x: add dx,si ; test cl,bl ; jnz j ; sub dx,ax ; add ax,si   (e+0 to e+9)
//   j: shr ax,2 ; add si,dx ; dec cx ; jnz x ; hlt             (e+10 to e+18)
// The Pentium and fully timed 486 loops end x's block in a copy of j's
// instructions, which the JNZ forward goes on in when taken.
const Bytes kSkipToJoin = {0x01, 0xF2, 0x84, 0xD9, 0x75, 0x04, 0x29, 0xC2, 0x01, 0xF0,
                           0xC1, 0xE8, 0x02, 0x01, 0xD6, 0x49, 0x75, 0xEE, 0xF4};

}  // namespace

// A loop whose forward jump skips to a join, its block ending in a copy of
// the instructions from the join on: with CS's limit cut between slices
// between the jump and the join (the jump taken or the skipped ADD raises
// #GP), inside the join's SHR and at the closing jump's last byte (the loop
// and its copy run whole, the HLT after them faults), every run loop raises
// #GP where the interpreter does (the handler at vector 13 counts it in DI
// and halts; the limit is then put back and it returns). Slices of 1-6 and
// 1-300 cycles.
TEST(DynarecJumpsBack, ALoopEndingInACopyOfItsTailMeetsACutCodeLimitAsInterpreted) {
    struct Case {
        const char* what;
        uint32_t cut;       // the limit's last offset from the program's first byte
        uint32_t min_cuts;  // faults the handler counts at least
        bool copied;        // the block with the copy made under the cut limit too
    };
    const Case cases[] = {{"cut between the jump and the join", 7, 5, false},
                          {"cut inside the join's SHR", 11, 5, false},
                          {"cut at the closing jump's last byte", 17, 0, true}};
    for (const Case& k : cases)
        for (const Timing timing : kAlongJumpLoops)
            for (const uint32_t slice : {6u, 300u})
                for (const bool hammocks : {false, true}) {
                    // (Only the fully timed 486 loops make hammocks.)
                    if (hammocks && timing != Timing::kFull486 && timing != Timing::kFull486Cached) continue;
                    SCOPED_TRACE(testing::Message() << k.what << ", loop " << int(timing) << ", slices up to " << slice
                                                    << (hammocks ? ", hammocks" : ""));
                    Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                    // (Made once the cache holds the code on both of the jump's ways.)
                    t.a.cpu.dynarec->compile_threshold = 40;
                    // (On, the fully timed 486 loop's jump goes on at the join in
                    // its run, testing CS's limit at the join itself.)
                    t.a.cpu.dynarec->timed_hammocks = hammocks;
                    RunRealProgramUnderACutLimit(t, kSkipToJoin, 18, k.cut, k.min_cuts, slice, [](InterpMachine& m) {
                        m.cpu.regs[0] = 0x9E37;
                        m.cpu.regs[1] = 1500;  // cx: passes
                        m.cpu.regs[3] = 1;     // bx: every other pass skips
                        m.cpu.regs[6] = 0x7A5;
                    });
                    if (HasFatalFailure()) return;
                    if (k.copied && (timing == Timing::kPentium || (timing == Timing::kFull486Cached && !hammocks))) {
                        EXPECT_GT(t.a.cpu.dynarec->tail_copies_taken_on, 0u) << "the jump went on in the copy";
                    }
                    if (k.copied && timing == Timing::kFull486Cached && hammocks) {
                        EXPECT_GT(t.a.cpu.dynarec->timed_run_hammocks, 0u) << "the jump went on at the join";
                    }
                }
}
