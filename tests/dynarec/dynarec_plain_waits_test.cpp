// A 486 fully timed run adds the waits of its accesses below the end of
// plain RAM as the constants its block was made with, once the run's start
// has found the waits table's words for plain RAM unchanged; a pass that
// jumped back takes them for known. Each loop here walks its pointer a
// byte a pass from the last plain page onto the video page (40h), while
// between rounds of slices the bus record is made anew for another bus
// clock, so that blocks made under one record's waits run under the
// other's (with the cache off, under words that refuse every access); a
// loop whose block ends in a jump elsewhere checks that only a jump back
// to the start takes the pass's way back.

#include <gtest/gtest.h>

#include "dynarec_twin.h"

namespace {

struct WaitsLoop {
    const char* what;
    Bytes code;  // BX in 16-bit code, EDI in 32-bit code (the same bytes)
    // A single MOVS, whose charge is a run's only with paging off.
    bool moves = false;
};

// mov cx,300 (mov ecx in 32-bit code) ; body ; dec cx ; jnz body ; hlt
Bytes CountedBody(const Bytes& body, bool wide) { return CountedLoopOf(body, 300, false, wide); }

// mov cx,300 ; A: mov ax,[bx] ; add si,ax ; inc bx ; jmp short B ; nop ;
// B: dec cx ; jnz A ; hlt: A's block ends in a short jump elsewhere.
Bytes JumpingElsewhere(bool wide) {
    Bytes code = {0xB9, 0x2C, 0x01};
    if (wide) code.insert(code.end(), {0x00, 0x00});
    code.insert(code.end(), {0x8B, 0x07, 0x01, 0xC6, 0x43, 0xEB, 0x01, 0x90, 0x49, 0x75, 0xF5, 0xF4});
    return code;
}

std::vector<WaitsLoop> Loops(bool wide) {
    // (inc bx is inc edi's byte less 4: 43h and 47h.)
    const uint8_t inc = wide ? 0x47 : 0x43;
    Bytes elsewhere = JumpingElsewhere(wide);
    elsewhere[(wide ? 5 : 3) + 4] = inc;
    return {
        // mov ax,[bx] ; mov [bx+4],si ; add [bx+8],ax ; inc bx
        {"a read, a store and an add into memory",
         CountedBody({0x8B, 0x07, 0x89, 0x77, 0x04, 0x01, 0x47, 0x08, inc}, wide)},
        // push ax ; mov ax,[bx] ; add si,ax ; pop ax ; inc bx
        {"a push and a pop around a read", CountedBody({0x50, 0x8B, 0x07, 0x01, 0xC6, 0x58, inc}, wide)},
        // mov al,[bx+3] ; sub [bx],al ; xor si,ax ; inc bx: misaligned words never,
        // a byte read and a byte written each pass
        {"a byte read and a byte subtracted from memory",
         CountedBody({0x8A, 0x47, 0x03, 0x28, 0x07, 0x31, 0xC6, inc}, wide)},
        {"a read before a jump elsewhere", elsewhere},
        // A MOVSB whose source walks (mov si,bx ; movsb ; add dx,ax ; inc bx)
        // or, in 32-bit code, whose destination does (add edx,eax ; movsb ;
        // add ebp,eax): its read's and its write's waits in one member.
        {"a single MOVSB",
         wide ? CountedBody({0x01, 0xC2, 0xA4, 0x01, 0xC5}, wide)
              : CountedBody({0x89, 0xDE, 0xA4, 0x01, 0xC2, 0x43}, wide),
         true},
    };
}

struct WaitsMode {
    const char* what;
    Mode mode;
};

const WaitsMode kWaitsModes[] = {
    {"real mode", Mode::kReal},
    {"flat 32-bit", Mode::kFlat32},
    {"paged 32-bit", Mode::kPaged32},
};

// The bus record for a bus clock of 33 or 25 MHz: other waits for every
// access class of plain RAM.
void MakeBusRecord(InterpMachine& m, bool slower) {
    m.cpu.timing->ConfigureBusTiming(m.cpu, &kBusTiming486Dx2, kBusTiming486Dx2.memory, 32, 66000000,
                                     slower ? 25000000 : 33000000);
    m.context.recheck = 0;
}

TEST(DynarecPlainWaits, LoopsMadeUnderOtherWaitsMatchTheInterpreter) {
    for (const WaitsMode& c : kWaitsModes) {
        const bool wide = Is32(c.mode);
        for (const WaitsLoop& loop : Loops(wide)) {
            for (const Timing timing : {Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached}) {
                for (const uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message() << loop.what << ", " << c.what << ", loop " << int(timing)
                                                    << ", slices up to " << slice << " cycles");
                    Twin t(c.mode, 4, timing);
                    t.Place(loop.code);
                    MapPageKind(t, 0x40, PAGE_KIND_VIDEO);
                    t.Each([&](InterpMachine& m) {
                        MakeBusRecord(m, false);
                        if (c.mode == Mode::kReal) {
                            m.cpu.seg[SEG_DS].selector = 0x3F00;
                            m.cpu.seg[SEG_DS].base = 0x3F000;
                            m.cpu.regs[3] = 0x0F80;
                        } else {
                            m.cpu.regs[7] = 0x3FF80;
                        }
                    });
                    uint32_t read_waits[2] = {};
                    for (int round = 0; round < 400 && !(t.a.cpu.halted && t.b.cpu.halted); ++round) {
                        t.RunAndCompare(slice == 6 ? 30 : 2, slice);
                        ASSERT_FALSE(HasFatalFailure());
                        const bool slower = !(round & 1);
                        t.Each([&](InterpMachine& m) { MakeBusRecord(m, slower); });
                        read_waits[slower] = t.ta.run_access_waits[1][PAGE_KIND_DRAM];
                    }
                    EXPECT_TRUE(t.b.cpu.halted) << "the walk ran to its end";
                    EXPECT_GT(t.a.cpu.dynarec->block_instructions, 1000u) << "the loop ran compiled";
                    // (With the cache off the waits alone price no access:
                    // the blocks are made with those words refused.)
                    if (timing == Timing::kFull486Cached) {
                        EXPECT_NE(read_waits[0], read_waits[1]) << "the two records price plain RAM alike";
                        if (c.mode != Mode::kPaged32 || !loop.moves) {
                            EXPECT_GT(t.a.cpu.dynarec->timed_run_accesses_compiled, 0u)
                                << "no access was charged in a run";
                        }
                        if (c.mode != Mode::kPaged32) {
                            EXPECT_GT(t.a.cpu.dynarec->plain_blocks, 0u) << "no run timed plain RAM by its kind";
                            if (loop.moves) {
                                EXPECT_GT(t.a.cpu.dynarec->timed_run_moves_compiled, 0u) << "no move joined a run";
                            }
                        }
                    }
                }
            }
        }
    }
}

// Pages past the end of plain RAM are looked up by their kind, and a run
// times its access there by its waits alone only where they are those of
// plain RAM, which its charge takes as a constant: a kind the cache holds
// with waits of its own (ROM here, cached and priced half a cycle above the
// cache's hits for each access) is timed one by one. Each loop walks its
// pointer a byte a pass from a page of DRAM past the plain end (its
// lookup's way) onto such a page, with the stack on one or the other.
TEST(DynarecPlainWaits, PagesPastThePlainEndWithWaitsOfTheirOwnMatchTheInterpreter) {
    constexpr uint32_t kOwnWaitsPage = 0x48;
    const Mode modes[] = {Mode::kReal, Mode::kFlat32};
    for (const Mode mode : modes) {
        const bool wide = Is32(mode);
        for (const WaitsLoop& loop : Loops(wide)) {
            for (const uint32_t stack : {0x70000u, 0x48800u}) {
                for (const uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message()
                                 << loop.what << (wide ? ", flat 32-bit" : ", real mode") << ", stack at " << std::hex
                                 << stack << ", slices up to " << std::dec << slice << " cycles");
                    Twin t(mode, 4, Timing::kFull486Cached);
                    t.Place(loop.code);
                    MapPageKind(t, kOwnWaitsPage, PAGE_KIND_ROM);
                    const auto priced = [&](InterpMachine& m, CpuTiming& timing) {
                        timing.cacheable_kinds = 2 | (1 << PAGE_KIND_ROM);
                        timing.ConfigureBusTiming(m.cpu, &kBusTiming486Dx2, kBusTiming486Dx2.memory, 32, 66000000,
                                                  33000000);
                        m.context.recheck = 0;
                        for (auto& waits : timing.active_timing.access[PAGE_KIND_ROM]) waits += 0x8000;
                        timing.FillRunAccessWaits();
                        if (mode == Mode::kReal) {
                            m.cpu.seg[SEG_DS].selector = 0x4700;
                            m.cpu.seg[SEG_DS].base = 0x47000;
                            m.cpu.seg[SEG_SS].selector = uint16_t((stack - 0x1000) >> 4);
                            m.cpu.seg[SEG_SS].base = stack - 0x1000;
                            m.cpu.regs[4] = 0x1000;
                            m.cpu.regs[3] = 0x0F80;
                        } else {
                            m.cpu.regs[4] = stack;
                            m.cpu.regs[7] = 0x47F80;
                        }
                    };
                    priced(t.a, t.ta);
                    priced(t.b, t.tb);
                    ASSERT_NE(t.ta.run_access_waits[1][PAGE_KIND_ROM], t.ta.run_access_waits[1][PAGE_KIND_DRAM]);
                    for (int round = 0; round < 400 && !(t.a.cpu.halted && t.b.cpu.halted); ++round) {
                        t.RunAndCompare(slice == 6 ? 30 : 2, slice);
                        ASSERT_FALSE(HasFatalFailure());
                    }
                    EXPECT_TRUE(t.b.cpu.halted) << "the walk ran to its end";
                    EXPECT_GT(t.a.cpu.dynarec->block_instructions, 1000u) << "the loop ran compiled";
                    EXPECT_GT(t.a.cpu.dynarec->timed_run_accesses_compiled, 0u) << "no access was charged in a run";
                }
            }
        }
    }
}

}  // namespace
