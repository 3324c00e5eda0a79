// A block's last instruction may run on into the next page: its bytes there
// and that page's mapping are checked before it each time it runs, and it is
// charged as the interpreter's ordinary dispatch charges it. Each case runs
// the same code compiled and interpreted (dynarec_twin.h) and compares the
// machines after every slice: random programs placed across a page's end in
// every mode and run loop, the next page remapped (with and without a flush
// of the translation cache) or missing (#PF at the instruction, with an IDT
// that keeps the error code and CR2), and code that rewrites the bytes it
// has on the next page.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../interp/interp_machine.h"
#include "../interp/loop_timing.h"
#include "../interp/random_program.h"
#include "cpu/dynarec/dynarec.h"
#include "cpu/interp/decode_cache.h"
#include "dynarec_twin.h"

namespace {

const Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                           Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

// Compiled blocks whose last instruction runs on into the next page.
uint32_t CrossingBlocks(const Dynarec& d) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < d.block_count; ++i)
        if (d.blocks[i].status == Dynarec::kCompiled && d.blocks[i].crossing) ++n;
    return n;
}

// Moves both machines' code to `linear` (same CS base, so EIP moves by as much).
void MoveCodeTo(Twin& t, uint32_t linear) {
    t.Each([&](InterpMachine& m) {
        m.cpu.eip = linear - m.cpu.seg[SEG_CS].base;
        m.cpu.fetch.length = 0;
    });
}

// Random programs over the translated forms placed so that the page's end
// falls `into` bytes into them, at several places of the loop body, so that
// one instruction of it or another straddles the end: in real mode (with a
// code segment based on a page and off one), 16-bit protected mode, flat
// 32-bit and with paging on, on every run loop; in slices of up to a few
// dozen cycles and of 1 to 6 cycles.
TEST(DynarecPageCrossing, GeneratedProgramsAcrossAPageEnd) {
    struct ModeCase {
        const char* what;
        Mode mode;
        uint16_t real_cs;  // 0: the twin's own code segment
    } const modes[] = {
        {"real mode", Mode::kReal, 0},
        {"real mode, CS based off a page", Mode::kReal, 0x1008},
        {"16-bit protected mode", Mode::kProtected16, 0},
        {"flat 32-bit", Mode::kFlat32, 0},
        {"paged 32-bit", Mode::kPaged32, 0},
    };
    for (const ModeCase& mc : modes) {
        for (Timing timing : kTimings) {
            uint32_t crossing = 0;
            for (uint32_t seed = 1; seed <= 3; ++seed) {
                for (uint32_t into : {9u, 17u, 26u, 38u}) {
                    for (bool tiny_slices : {false, true}) {
                        SCOPED_TRACE(testing::Message()
                                     << mc.what << ", loop " << int(timing) << ", seed " << seed << ", page end "
                                     << into << " bytes in" << (tiny_slices ? ", slices of 1-6 cycles" : ""));
                        Twin t(mc.mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                        if (mc.real_cs) t.Each([&](InterpMachine& m) { m.SetRealMode(mc.real_cs, 0x100); });
                        Generator g(seed, Is32(mc.mode), true, true);
                        const Bytes program = g.Program(24, 40);
                        const uint32_t page_end = (t.CodeAddress() + 0x1FFF) & ~0xFFFu;
                        MoveCodeTo(t, page_end - into);
                        t.Place(program);
                        if (tiny_slices)
                            t.RunAndCompare(20000, 6);
                        else
                            t.RunAndCompare(6000, 29 + seed * 11);
                        if (HasFatalFailure()) return;
                        EXPECT_TRUE(t.b.cpu.halted) << "the program ran to its end";
                        crossing += CrossingBlocks(*t.a.cpu.dynarec);
                    }
                }
            }
            EXPECT_GT(crossing, 4u) << mc.what << ", loop " << int(timing)
                                    << ": blocks closed by an instruction across the page's end";
        }
    }
}

// Flat 32-bit with paging, code at linear 20FF0h whose loop closes its first
// block with MOV EAX,imm32 across the end at 21000h, the immediate on the
// next page; the rest of the loop follows there:
//   20FF0: mov ecx,60 ; top: add ebx,ecx ; xor esi,ebx ; nop x6 ;
//   20FFF: mov eax,imm32 (B8 | 4 bytes on the next page) ;
//   21004: add edx,eax ; dec ecx ; jnz top ; hlt
// Physical page 30000h holds the same next page with another immediate.
constexpr uint32_t kStart = 0x20FF0, kCrossing = 0x20FFF, kNextPage = 0x21000, kOtherPage = 0x30000;
constexpr uint32_t kPte = 0x181000;  // SetFlatPaged's page table

Bytes FirstPage() { return {0xB9, 60, 0, 0, 0, 0x01, 0xCB, 0x31, 0xDE, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0xB8}; }
Bytes NextPage(uint32_t imm) {
    // top is at 20FF5h: the jnz ends at 21009h.
    return {uint8_t(imm),
            uint8_t(imm >> 8),
            uint8_t(imm >> 16),
            uint8_t(imm >> 24),
            0x01,
            0xC2,
            0x49,
            0x75,
            uint8_t(0x20FF5 - 0x21009),
            0xF4};
}

void MapNextPage(InterpMachine& m, uint32_t physical, bool present, bool flush) {
    const uint32_t pte = physical | (present ? 7 : 6);
    std::memcpy(m.Ram() + kPte + (kNextPage >> 12) * 4, &pte, 4);
    if (flush) m.cpu.FlushTlb();
}

// Places a loop's code at linear `start` in both machines, its count of
// passes in ECX, ESI cleared, EBX at RAM filled at random in 32-bit code,
// and with paging on the page-fault handler installed.
void PlaceLoop(Twin& t, Mode mode, uint32_t start, const Bytes& code, uint32_t passes) {
    MoveCodeTo(t, start);
    t.Each([&](InterpMachine& m) {
        m.cpu.regs[1] = passes;
        m.cpu.regs[6] = 0;
        if (Is32(mode)) m.cpu.regs[3] = 0x50100;
        if (mode == Mode::kPaged32) InstallFaultHandler(m);
    });
    t.Place(code);
}

Twin& PagedLoop(Twin& t) {
    t.Each([](InterpMachine& m) {
        InstallFaultHandler(m);
        const Bytes first = FirstPage(), next = NextPage(0x11111111), other = NextPage(0x22220000);
        std::memcpy(m.Ram() + kStart, first.data(), first.size());
        std::memcpy(m.Ram() + kNextPage, next.data(), next.size());
        std::memcpy(m.Ram() + kOtherPage, other.data(), other.size());
        m.cpu.eip = kStart;
        m.cpu.fetch.length = 0;
        m.cpu.regs[2] = 0;
    });
    t.placed = FirstPage();
    return t;
}

// The next page mapped elsewhere now and then between slices: with the
// translation cache flushed the new page's immediate is taken at once, as the
// interpreter's fetch walks for it; without a flush the cached translation
// stays, for both machines alike. The block must never run the other page's
// bytes, nor miss the new ones.
TEST(DynarecPageCrossing, TheNextPageRemapped) {
    for (Timing timing : kTimings) {
        for (bool flush : {true, false}) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << (flush ? ", flushed" : ", not flushed"));
            Twin t(Mode::kPaged32, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            PagedLoop(t);
            for (int round = 0; round < 12 && !t.b.cpu.halted; ++round) {
                t.RunAndCompare(6, 97);
                ASSERT_FALSE(HasFatalFailure());
                t.Each([&](InterpMachine& m) { MapNextPage(m, round % 2 ? kNextPage : kOtherPage, true, flush); });
            }
            t.RunAndCompare(400, 97);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_GE(CrossingBlocks(*t.a.cpu.dynarec), 1u);
            if (flush) {
                // Both immediates were added: the sum is neither page's alone.
                const uint32_t low = t.a.cpu.regs[2] & 0xFFFF, high = t.a.cpu.regs[2] >> 16;
                EXPECT_TRUE(low != 0 && high != 0) << std::hex << t.a.cpu.regs[2];
            }
        }
    }
}

// The next page goes missing after the loop has run compiled for a while,
// and both machines go on from the loop's start: the block runs up to the
// crossing instruction, whose fetch faults: CR2 the next page's address, the
// error code of a read of a page not present and the instruction's own EIP
// on the handler's stack, every register as the instructions before it left
// them.
TEST(DynarecPageCrossing, TheNextPageMissingFaultsAtTheInstruction) {
    for (Timing timing : kTimings) {
        for (uint32_t cycles : {97u, 5u}) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", slices up to " << cycles << " cycles");
            Twin t(Mode::kPaged32, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            PagedLoop(t);
            t.RunAndCompare(cycles > 10 ? 6 : 120, cycles);
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_FALSE(t.b.cpu.halted);
            ASSERT_GT(t.a.cpu.dynarec->block_runs, 2u);
            const uint64_t runs = t.a.cpu.dynarec->block_runs;
            // (Through a jump to the loop's start, where the run loops look
            // for a block: jmp short at 20FE0h.)
            t.Each([](InterpMachine& m) {
                MapNextPage(m, kNextPage, false, true);
                m.Poke(kStart - 0x10, {0xEB, uint8_t(kStart + 5 - (kStart - 0x10 + 2))});
                m.cpu.eip = kStart - 0x10;
                m.cpu.fetch.length = 0;
            });
            t.RunAndCompare(cycles > 10 ? 40 : 800, cycles);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_GT(t.a.cpu.dynarec->block_runs, runs) << "the block ran up to the fault";
            EXPECT_EQ(t.a.cpu.cr2, kNextPage);
            EXPECT_EQ(t.a.cpu.regs[7], kNextPage) << "the handler ran";
            const uint32_t esp = t.a.cpu.regs[4];
            uint32_t error = 0, eip = 0;
            std::memcpy(&error, t.a.Ram() + esp, 4);
            std::memcpy(&eip, t.a.Ram() + esp + 4, 4);
            EXPECT_EQ(error, 0u) << "a supervisor read of a page not present";
            EXPECT_EQ(eip, kCrossing) << "the fault is the crossing instruction's";
        }
    }
}

// The loop stores CL into the byte of the immediate it has on the next page,
// before the crossing instruction in the same block (a store beyond the
// block's page goes on in it: the check before the instruction finds the
// new byte) or after it in the next block (the next entry does), in real
// mode on every run loop:
//   CS:IP 1000:0FF0 (the page's end at 11000h):
//     mov cx,40 ; top: mov cs:[1000h],cl ; nop x6 ;
//     0FFEh: mov ax,imm16 (B8, one byte of it on each page) ;
//     add dx,ax ; dec cx ; jnz top ; hlt
//   the same storing after it: top: nop x11 ; mov ax,imm16 ;
//     mov cs:[1000h],cl ; add dx,ax ; dec cx ; jnz top ; hlt
TEST(DynarecPageCrossing, StoresIntoTheNextPagesBytes) {
    const Bytes before = {0xB9, 40,   0,    0x2E, 0x88, 0x0E, 0x00, 0x10, 0x90, 0x90, 0x90, 0x90,
                          0x90, 0x90, 0xB8, 0x34, 0x12, 0x01, 0xC2, 0x49, 0x75, 0xED, 0xF4};
    const Bytes after = {0xB9, 40,   0,    0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90,
                         0xB8, 0x34, 0x12, 0x2E, 0x88, 0x0E, 0x00, 0x10, 0x01, 0xC2, 0x49, 0x75, 0xE8, 0xF4};
    struct Case {
        const char* what;
        const Bytes* code;
    } const cases[] = {{"stored before it", &before}, {"stored after it", &after}};
    for (const Case& c : cases) {
        for (Timing timing : kTimings) {
            SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing));
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            t.Each([](InterpMachine& m) {
                m.cpu.regs[2] = 0;
                m.cpu.eip = 0xFF0;
                m.cpu.fetch.length = 0;
            });
            ASSERT_EQ(t.CodeAddress() + 0x10, 0x11000u);
            t.Place(*c.code);
            t.RunAndCompare(600, 61);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_GT(t.a.cpu.dynarec->block_runs, 10u);
        }
    }
}

// The same with longer forms, the byte stored anywhere in their bytes on
// the next page (up to the twelfth of them): each pass the form runs with
// the byte the pass stored, compiled as interpreted.
//   CS:IP 1000:0FF3: mov cx,40 ; top: mov cs:[1000h+k],cl ; nop x4 ;
//     0FFFh: the form (one byte of it on the first page) ; add dx,ax ;
//     dec cx ; jnz top ; hlt
TEST(DynarecPageCrossing, StoresAnywhereInTheNextPagesBytes) {
    struct Case {
        const char* what;
        Bytes form;
        uint8_t stored;  // the byte's place among the form's bytes on the next page
    } const cases[] = {
        {"add eax,imm32, its last byte", {0x66, 0x05, 0x78, 0x56, 0x34, 0x12}, 4},
        {"add dword [ebx+esi*4+10h],imm32, its first immediate byte",
         {0x66, 0x67, 0x81, 0x84, 0xB3, 0x10, 0x00, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12},
         8},
        {"add dword [ebx+esi*4+10h],imm32, its last byte",
         {0x66, 0x67, 0x81, 0x84, 0xB3, 0x10, 0x00, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12},
         11},
    };
    for (const Case& c : cases) {
        for (Timing timing : {Timing::kBasic, Timing::kFull486, Timing::kPentium}) {
            SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing));
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            Bytes code = {0xB9, 40, 0, 0x2E, 0x88, 0x0E, c.stored, 0x10, 0x90, 0x90, 0x90, 0x90};
            code.insert(code.end(), c.form.begin(), c.form.end());
            code.insert(code.end(), {0x01, 0xC2, 0x49, 0x75});
            code.push_back(uint8_t(3 - int32_t(code.size() + 1)));
            code.push_back(0xF4);
            t.Each([](InterpMachine& m) {
                m.cpu.regs[2] = 0;
                m.cpu.eip = 0xFF3;
                m.cpu.fetch.length = 0;
            });
            ASSERT_EQ(t.CodeAddress() + 12 + 1, 0x11000u);
            t.Place(code);
            t.RunAndCompare(600, 61);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_GT(t.a.cpu.dynarec->block_runs, 10u);
        }
    }
}

// Loops in flat 32-bit code whose block is closed by an instruction across
// the page's end at 21000h, `into` bytes of it on the first page: the
// stack pointer's ADD (whose interlock the next instruction's address
// meets), a memory read, the loop's own closing JNZ, and an ADD after a
// repeated string instruction in the same block, on every run loop in
// slices of varied length. Each is charged as the ordinary dispatch charges
// it, from a step begun for it.
TEST(DynarecPageCrossing, CrossingFormsAreChargedAsTheInterpreterCharges) {
    struct Case {
        const char* what;
        Bytes body;   // the loop's body up to the crossing instruction
        Bytes cross;  // the crossing instruction
        Bytes rest;   // after it, up to the loop's DEC ECX
    } const cases[] = {
        {"add esp,8 then a read through ESP", {0x50, 0x52}, {0x83, 0xC4, 0x08}, {0x8B, 0x44, 0x24, 0xFC, 0x50, 0x5A}},
        {"mov eax,[ebx+disp32]", {0x01, 0xC2}, {0x8B, 0x83, 0x10, 0x02, 0x00, 0x00}, {0x31, 0xC2}},
        {"the closing jnz", {0x01, 0xC2, 0x31, 0xD0}, {}, {}},
        // push ecx ; mov ecx,5 ; mov edi,40400h ; rep stosb ; pop ecx: the
        // string instruction's last elements leave the model's state of a
        // resumed one, which the next instruction's step clears first.
        {"add esi,8 after rep stosb",
         {0x51, 0xB9, 5, 0, 0, 0, 0xBF, 0x00, 0x04, 0x04, 0x00, 0xF3, 0xAA, 0x59},
         {0x83, 0xC6, 0x08},
         {}},
    };
    for (const Case& c : cases) {
        for (Timing timing : kTimings) {
            for (uint32_t into : {1u, 2u}) {
                if (into >= (c.cross.empty() ? 2u : c.cross.size())) continue;
                SCOPED_TRACE(testing::Message()
                             << c.what << ", loop " << int(timing) << ", " << into << " bytes of it on the first page");
                Twin t(Mode::kFlat32, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                // mov ecx,50 ; top: body ; nop... ; cross ; rest ; dec ecx ; jnz top ; hlt
                Bytes code = {0xB9, 50, 0, 0, 0};
                code.insert(code.end(), c.body.begin(), c.body.end());
                const bool closing = c.cross.empty();
                const uint32_t pad = 12;  // nops before the crossing instruction (or the DEC before the JNZ)
                code.insert(code.end(), pad, 0x90);
                code.insert(code.end(), c.cross.begin(), c.cross.end());
                code.insert(code.end(), c.rest.begin(), c.rest.end());
                code.push_back(0x49);
                code.push_back(0x75);
                code.push_back(uint8_t(5 - int32_t(code.size() + 1)));
                code.push_back(0xF4);
                // The crossing instruction's first byte `into` bytes before the page's end.
                const uint32_t cross_at = closing ? uint32_t(code.size() - 3) : uint32_t(5 + c.body.size() + pad);
                const uint32_t start = 0x21000 - into - cross_at;
                MoveCodeTo(t, start);
                t.Place(code);
                t.RunAndCompare(3000, 37);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted);
                EXPECT_GT(CrossingBlocks(*t.a.cpu.dynarec), 0u);
            }
        }
    }
}

// The 486 loops charge an instruction across a page's end from its timing
// facts where both pages are plain memory with paging off, as the ordinary
// dispatch's accounting would: the fetch charge must see the next page and
// the code lines of both pages. A loop whose block is closed by a prefixed
// group-1 compare, a register ADD, a MOV of an immediate, a load, a SETcc
// or a PUSH of an immediate across the end, `into` bytes of it on the first
// page, or any of these and a PUSH or POP of a register ending at the page's
// end: in real mode, flat 32-bit and paged 32-bit code; the next page plain memory or the video page; the
// code lines left warm by the passes before or emptied before every few
// slices; in slices of 1-6 cycles and of 300.
TEST(DynarecPageCrossing, CrossingFormsOnThe486LoopsAcrossKindsAndLines) {
    // How the form is charged with paging off in the fully timed loop with
    // the cache: in line at the page's end and across it (where both pages
    // are plain memory), in line only at the page's end (a stack form), or
    // by its call.
    enum Charged { kInLine, kInLineAtEnd };
    struct Form {
        const char* what;
        Bytes code16, code32;
        Charged charged;
        // A register form, which the fully timed loop with the cache takes
        // into a straight run across the end (paging off, both pages plain).
        bool in_run = false;
    } const forms[] = {
        {"cmp esi,1000h / cmp si,1000h",
         {0x66, 0x81, 0xFE, 0x00, 0x10, 0x00, 0x00},
         {0x66, 0x81, 0xFE, 0x00, 0x10},
         kInLine,
         true},
        {"add edx,eax / add dx,ax", {0x66, 0x01, 0xC2}, {0x66, 0x01, 0xC2}, kInLine, true},
        {"mov eax,imm32", {0x66, 0xB8, 0x78, 0x56, 0x34, 0x12}, {0xB8, 0x78, 0x56, 0x34, 0x12}, kInLine, true},
        {"mov eax,[bx+4] / mov eax,[ebx+4]", {0x66, 0x8B, 0x47, 0x04}, {0x8B, 0x43, 0x04}, kInLine},
        // Forms with a charge routine of their own, which keep the full
        // charge across the end (in line when they end at it, SETcc by its
        // outcome). (A PUSH of an immediate decoded across the end with the
        // next page not in the translation cache once took its bytes there
        // from nowhere.)
        {"sete al", {0x0F, 0x94, 0xC0}, {0x0F, 0x94, 0xC0}, kInLineAtEnd},
        {"push imm32", {0x66, 0x68, 0x78, 0x56, 0x34, 0x12}, {0x68, 0x78, 0x56, 0x34, 0x12}, kInLineAtEnd},
        {"push esi", {0x66, 0x56}, {0x56}, kInLineAtEnd},
        {"pop edx", {0x66, 0x5A}, {0x5A}, kInLineAtEnd},
    };
    struct Place {
        const char* what;
        uint32_t page_end;  // the video page is 40000h-40FFFh
    } const places[] = {{"next page plain memory", 0x3F000}, {"next page video memory", 0x40000}};
    for (const Form& form : forms) {
        for (Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
            const bool wide = Is32(mode);
            const Bytes& cross = wide ? form.code32 : form.code16;
            for (Timing timing : {Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached}) {
                for (const Place& place : places) {
                    // (All its bytes on the first page: it ends at the
                    // page's end, and the next instruction begins on the
                    // next page.)
                    std::vector<uint32_t> splits;
                    for (uint32_t into = 1; into<cross.size(); into += cross.size()> 3 ? 2 : 1) splits.push_back(into);
                    splits.push_back(uint32_t(cross.size()));
                    for (const uint32_t into : splits) {
                        for (bool cold : {false, true}) {
                            for (uint32_t slice : {6u, 300u}) {
                                SCOPED_TRACE(testing::Message()
                                             << form.what << ", mode " << int(mode) << ", loop " << int(timing) << ", "
                                             << place.what << ", " << into << " bytes on the first page"
                                             << (cold ? ", lines emptied" : ", lines warm") << ", slices up to "
                                             << slice);
                                Twin t(mode, 4, timing);
                                // mov ecx,40 ; top: add ebx,ecx ; xor esi,ebx ; nop x8 ; cross ;
                                // add edi,eax ; dec ecx ; jnz top ; hlt
                                Bytes code = wide ? Bytes{0xB9, 40, 0, 0, 0} : Bytes{0xB9, 40, 0};
                                const uint32_t top = uint32_t(code.size());
                                code.insert(code.end(), {0x01, 0xCB, 0x31, 0xDE});
                                code.insert(code.end(), 8, 0x90);
                                const uint32_t cross_at = uint32_t(code.size());
                                code.insert(code.end(), cross.begin(), cross.end());
                                code.insert(code.end(), {0x01, 0xC7, 0x49, 0x75});
                                code.push_back(uint8_t(int32_t(top) - int32_t(code.size() + 1)));
                                code.push_back(0xF4);
                                const uint32_t start = place.page_end - into - cross_at;
                                if (!wide) {
                                    const uint16_t cs = uint16_t((place.page_end >> 4) - 0x800);
                                    // (The stack at 38000h, away from the code.)
                                    t.Each([&](InterpMachine& m) {
                                        m.SetRealMode(cs, start - cs * 16u);
                                        m.cpu.regs[4] = 0x8000;
                                    });
                                } else {
                                    MoveCodeTo(t, start);
                                }
                                t.Place(code);
                                for (int round = 0; round < 400 && !t.b.cpu.halted; ++round) {
                                    if (cold)
                                        t.Each([](InterpMachine& m) {
                                            std::memset(m.cpu.cache_tags, 0xFF, sizeof(m.cpu.cache_tags));
                                        });
                                    t.RunAndCompare(slice == 6 ? 40 : 2, slice);
                                    ASSERT_FALSE(HasFatalFailure());
                                }
                                EXPECT_TRUE(t.b.cpu.halted);
                                const bool crosses = into < cross.size();
                                if (crosses) {
                                    EXPECT_GT(CrossingBlocks(*t.a.cpu.dynarec), 0u);
                                }
                                // With paging off, a form the facts charge
                                // takes is charged in line (in the fully
                                // timed loop only with the cache; across the
                                // end where both pages are plain memory).
                                const bool in_line =
                                    mode != Mode::kPaged32 && timing != Timing::kFull486 &&
                                    (form.charged == kInLine ? !crosses || place.page_end == 0x3F000
                                                             : form.charged == kInLineAtEnd && !crosses);
                                if (in_line) {
                                    EXPECT_GT(t.a.cpu.dynarec->page_end_charges_in_line, 0u);
                                } else if (timing != Timing::kCycles486) {
                                    EXPECT_EQ(t.a.cpu.dynarec->page_end_charges_in_line, 0u);
                                }
                                // A register form across the end joins the
                                // run of those around it.
                                if (form.in_run && crosses && mode != Mode::kPaged32 &&
                                    timing == Timing::kFull486Cached && place.page_end == 0x3F000 && slice == 300) {
                                    EXPECT_GT(t.a.cpu.dynarec->timed_runs_across_page, 0u) << "no run across the end";
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}

// In the Pentium, 486 and 386 loops a register form across the page's end may
// be followed in its block by the closing short jump back to the block's start,
// on the next page: the loop is one block (in the Pentium loop charged a pass
// at once). A table of
// loops whose last instruction before the jump crosses the end `into` bytes
// of it on the first page (every split), in real mode, flat 32-bit and paged
// 32-bit code: a CMP closed by JB, a MOV of an immediate after the DEC whose
// flags the JNZ reads, a JMP back with a JAE leaving the loop in its body,
// bodies of register forms (a quick version's shape) or with a store and a
// load right after their address register is written; a body that stores
// into the jump's displacement (on the 20th pass a jump to the HLT after
// it); the next page mapped elsewhere now and then (another bound, so both
// pages' loops run), then missing (#PF at the crossing form). Slices of 1-6
// cycles and of up to 300, compared with the interpreter after each, in the
// Pentium loop, the three 486 loops and the 386 loop on both buses.
TEST(DynarecPageCrossing, LoopsClosedOnTheNextPage) {
    uint64_t closed_486[8] = {}, across_486[8] = {}, closed_386[2] = {}, joined_386 = 0;
    struct Case {
        const char* what;
        Bytes body16, body32;    // the loop's body before the padding
        Bytes cross16, cross32;  // the register form across the end
        uint8_t jump;            // 72h JB, 75h JNZ, EBh JMP (the body leaves through a JAE to the HLT)
        bool patch;              // the body stores into the jump's displacement
    } const cases[] = {
        {"inc esi ; cmp esi,120 ; jb",
         {0x66, 0x46, 0x66, 0x01, 0xF2},
         {0x46, 0x01, 0xF2},
         {0x66, 0x81, 0xFE, 120, 0, 0, 0},
         {0x81, 0xFE, 120, 0, 0, 0},
         0x72,
         false},
        {"dec ecx ; mov eax,imm32 ; jnz",
         {0x66, 0x01, 0xC2, 0x66, 0x49},
         {0x01, 0xC2, 0x49},
         {0x66, 0xB8, 0x78, 0x56, 0x34, 0x12},
         {0xB8, 0x78, 0x56, 0x34, 0x12},
         0x75,
         false},
        {"a store and a load after their address register's write ; cmp esi,120 ; jb",
         {0x66, 0x46, 0x66, 0x89, 0xDB, 0x66, 0x89, 0x07, 0x66, 0x03, 0x07},
         {0x46, 0x89, 0xDB, 0x89, 0x03, 0x03, 0x03},
         {0x66, 0x81, 0xFE, 120, 0, 0, 0},
         {0x81, 0xFE, 120, 0, 0, 0},
         0x72,
         false},
        {"inc esi ; cmp esi,120 ; jae out ; add eax,imm32 ; jmp",
         {0x66, 0x46, 0x66, 0x83, 0xFE, 120, 0x73, 0},
         {0x46, 0x83, 0xFE, 120, 0x73, 0},
         {0x66, 0x05, 0x78, 0x56, 0x34, 0x12},
         {0x05, 0x78, 0x56, 0x34, 0x12},
         0xEB,
         false},
        // cmp si,20 ; setne bl ; neg bl ; and bl,disp ; mov cs:[jump+1],bl
        // (in 32-bit code mov [jump+1],bl, DS flat).
        {"a store into the jump's displacement ; cmp esi,120 ; jb",
         {0x66, 0x46, 0x83, 0xFE, 20, 0x0F, 0x95, 0xC3, 0xF6, 0xDB, 0x80, 0xE3, 0, 0x2E, 0x88, 0x1E, 0, 0},
         {0x46, 0x83, 0xFE, 20, 0x0F, 0x95, 0xC3, 0xF6, 0xDB, 0x80, 0xE3, 0, 0x88, 0x1D, 0, 0, 0, 0},
         {0x66, 0x81, 0xFE, 120, 0, 0, 0},
         {0x81, 0xFE, 120, 0, 0, 0},
         0x72,
         true},
    };
    for (const Case& c : cases) {
        for (Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
            const bool wide = Is32(mode);
            const Bytes& body = wide ? c.body32 : c.body16;
            const Bytes& cross = wide ? c.cross32 : c.cross16;
            for (uint32_t into = 1; into < cross.size(); ++into) {
                for (Timing timing :
                     {Timing::kPentium, Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached, Timing::kBus386})
                    for (uint32_t slice : {6u, 300u}) {
                        // (The 386 loop on the 386SX-20's 16-bit bus in the
                        // long slices, the 386DX-33's in the short.)
                        const bool sx = timing == Timing::kBus386 && slice == 300;
                        SCOPED_TRACE(testing::Message() << c.what << ", mode " << int(mode) << ", loop " << int(timing)
                                                        << (sx ? " (SX)" : "") << ", " << into
                                                        << " bytes on the first page, slices up to " << slice);
                        Twin t(mode, FamilyOf(timing), timing);
                        if (sx) Use386Sx(t);
                        // top: body ; mov eax,eax x7 ; cross ; jump top ; hlt (at
                        // `out`). (The jump's count of its target's bytes needs
                        // all 16 of them on the first page.)
                        Bytes code = body;
                        for (int k = 0; k < 7; ++k) code.insert(code.end(), {0x89, 0xC0});
                        const uint32_t cross_at = uint32_t(code.size());
                        code.insert(code.end(), cross.begin(), cross.end());
                        const uint32_t jump_at = uint32_t(code.size());
                        code.push_back(c.jump);
                        code.push_back(uint8_t(-int32_t(jump_at + 2)));
                        code.push_back(0xF4);
                        const uint32_t page_end = wide ? 0x21000 : 0x11000;
                        const uint32_t start = page_end - into - cross_at;
                        if (c.jump == 0xEB) code[body.size() - 1] = uint8_t(code.size() - 1 - body.size());
                        if (c.patch) {
                            // The AND's immediate and the store's address.
                            const uint32_t disp = start + jump_at + 1 - (wide ? 0 : 0x10000);
                            code[wide ? 11 : 12] = code[jump_at + 1];
                            std::memcpy(&code[body.size() - (wide ? 4 : 2)], &disp, wide ? 4 : 2);
                        }
                        PlaceLoop(t, mode, start, code, 60);
                        // The other mapping of the next page: the bound 240 where
                        // the CMP's immediate lies there.
                        const uint32_t bound_at = 2 + (wide ? 0 : 1);
                        if (mode == Mode::kPaged32)
                            t.Each([&](InterpMachine& m) {
                                std::memcpy(m.Ram() + kOtherPage, m.Ram() + kNextPage, 0x1000);
                                if (cross[wide ? 0 : 1] == 0x81 && into <= bound_at)
                                    m.Ram()[kOtherPage + bound_at - into] = 240;
                            });
                        // Paged, not storing: the next page remapped every other
                        // round, then missing from the 12th.
                        for (int round = 0; round < 16 && !t.b.cpu.halted; ++round) {
                            t.RunAndCompare(slice == 6 ? 10 : 1, slice);
                            ASSERT_FALSE(HasFatalFailure());
                            if (mode == Mode::kPaged32 && !c.patch)
                                t.Each([&](InterpMachine& m) {
                                    MapNextPage(m, round % 4 < 2 ? kNextPage : kOtherPage, round < 12, true);
                                });
                        }
                        t.RunAndCompare(slice == 6 ? 4000 : 400, slice);
                        ASSERT_FALSE(HasFatalFailure());
                        EXPECT_TRUE(t.b.cpu.halted);
                        if (c.patch) {
                            EXPECT_EQ(t.b.cpu.regs[6], 20u) << "the jump rewritten on the 20th pass";
                        }
                        // (The 486 loops' are counted over the table: with
                        // paging on and no cache, the body with a store and a
                        // load is not closed so.)
                        const Dynarec& d = *t.a.cpu.dynarec;
                        if (timing == Timing::kPentium) {
                            EXPECT_GT(d.pentium_closings_across_page, 0u) << "the jump closed the block";
                            // (The JAE case's JMP is a plain member after it.)
                            if (c.jump != 0xEB) {
                                EXPECT_GT(d.pentium_runs_closed, 0u) << "the jump closed the block's run";
                            }
                        } else if (timing == Timing::kBus386) {
                            closed_386[sx] += d.closings_across_page_386;
                            joined_386 += d.bus_run_crossings;
                        } else {
                            closed_486[int(timing)] += d.closings_across_page_486;
                            across_486[int(timing)] += d.timed_runs_across_page;
                        }
                    }
            }
        }
    }
    for (Timing timing : {Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached})
        EXPECT_GT(closed_486[int(timing)], 0u) << "loop " << int(timing) << ": jumps closed blocks";
    EXPECT_GT(closed_386[0], 0u) << "386DX-33: jumps closed blocks";
    EXPECT_GT(closed_386[1], 0u) << "386SX-20: jumps closed blocks";
    // (With paging off the 386 loop's crossing forms join the runs before them.)
    EXPECT_GT(joined_386, 0u) << "no form across the end joined a 386 run";
    // (Only the fully timed loop with its cache charges straight runs.)
    EXPECT_GT(across_486[int(Timing::kFull486Cached)], 0u) << "no run went on across the page's end";
}

// Loops whose body ends at a page's end, or in a register form across it,
// and goes on on the next page, where the loop jumps back: in the Pentium
// and 486 loops one block, its bytes on the next page checked before the first
// instruction with bytes there at every pass. The next
// page's code rewritten between slices, or by the loop itself from the
// first page, or (paging on) the next page mapped elsewhere every other
// round and then missing (#PF at the first instruction there); in real
// mode, flat 32-bit and with paging on, on every run loop, in slices of
// 1-6 and of up to 300 cycles compared with the interpreter after each.
//   top: (first page) body ; mov eax,eax x7 | (next page) tail ; jump top ; hlt
TEST(DynarecPageCrossing, LoopsGoingOnOntoTheNextPage) {
    struct Case {
        const char* what;
        Bytes first16, first32;  // the body on the first page
        Bytes next16, next32;    // on the next page, before the closing jump
        uint8_t jump;            // 75h JNZ, EBh JMP
        int leave_at;            // the first page's JZ to the HLT: its displacement's offset, or -1
        int store_at;            // the first page's store into the next page: its address's offset, or -1
        int rewrite_at;          // a byte of the next page's the test rewrites between slices, or -1
        bool joined;             // the Pentium loop makes one block of the loop
        // With paging on the store's page has its decoded instructions
        // dropped at every pass: the cache may never hold the next page's.
        bool joined_paged;
        // Bytes of the next page's first instruction on the first page (0:
        // the first page ends before it).
        uint32_t straddle = 0;
    } const cases[] = {
        {"inc esi ; mov ebx,esi ; shr ebx,1 ; xor eax,ebx | add edx,eax ; rol eax,cl ; dec ecx ; jnz",
         {0x46, 0x89, 0xF3, 0xD1, 0xEB, 0x31, 0xD8},
         {0x46, 0x89, 0xF3, 0xD1, 0xEB, 0x31, 0xD8},
         {0x01, 0xC2, 0xD3, 0xC0, 0x49},
         {0x01, 0xC2, 0xD3, 0xC0, 0x49},
         0x75,
         -1,
         -1,
         -1,
         true,
         true},
        {"inc esi | add edx,eax ; test esi,3 ; jz skip ; xor ebp,esi ; skip: dec ecx ; jnz",
         {0x46},
         {0x46},
         {0x01, 0xC2, 0xF7, 0xC6, 3, 0, 0x74, 2, 0x31, 0xF5, 0x49},
         {0x01, 0xC2, 0xF7, 0xC6, 3, 0, 0, 0, 0x74, 2, 0x31, 0xF5, 0x49},
         0x75,
         -1,
         -1,
         -1,
         true,
         true},
        {"inc esi | add edx,imm (rewritten between slices) ; dec ecx ; jnz",
         {0x46},
         {0x46},
         {0x81, 0xC2, 0x34, 0x12, 0x49},
         {0x81, 0xC2, 0x78, 0x56, 0x34, 0x12, 0x49},
         0x75,
         -1,
         -1,
         2,
         true,
         true},
        // (The immediate past the first 8 bytes there.)
        {"mov [the next page's imm],cl | add edx,eax ; xor ebp,esi ; rol eax,cl ; add edx,imm ; dec ecx ; jnz",
         {0x2E, 0x88, 0x0E, 0, 0},
         {0x88, 0x0D, 0, 0, 0, 0},
         {0x01, 0xC2, 0x31, 0xF5, 0xD3, 0xC0, 0x81, 0xC2, 0x34, 0x12, 0x49},
         {0x01, 0xC2, 0x31, 0xF5, 0xD3, 0xC0, 0x81, 0xC2, 0x78, 0x56, 0x34, 0x12, 0x49},
         0x75,
         -1,
         3,
         -1,
         true,
         false},
        {"inc esi ; dec ecx ; jz out | add edx,esi ; ror edx,3 ; jmp ; out: hlt",
         {0x46, 0x49, 0x74, 0},
         {0x46, 0x49, 0x74, 0},
         {0x01, 0xF2, 0xC1, 0xCA, 3},
         {0x01, 0xF2, 0xC1, 0xCA, 3},
         0xEB,
         3,
         -1,
         -1,
         true,
         true},
        // A register form across the page's end, more after it there.
        {"inc esi | add edx,imm (across the end) ; add edx,eax ; dec ecx ; jnz",
         {0x46},
         {0x46},
         {0x81, 0xC2, 0x34, 0x12, 0x01, 0xC2, 0x49},
         {0x81, 0xC2, 0x78, 0x56, 0x34, 0x12, 0x01, 0xC2, 0x49},
         0x75,
         -1,
         -1,
         -1,
         true,
         true,
         2},
        {"inc esi | mov ebx,imm (across the end) ; xor eax,ebx ; rol eax,cl ; dec ecx ; jnz",
         {0x46},
         {0x46},
         {0xBB, 0x34, 0x12, 0x31, 0xD8, 0xD3, 0xC0, 0x49},
         {0xBB, 0x78, 0x56, 0x34, 0x12, 0x31, 0xD8, 0xD3, 0xC0, 0x49},
         0x75,
         -1,
         -1,
         -1,
         true,
         true,
         1},
        // A read on the next page: the blocks end at the page's end.
        {"inc esi | add edx,[bx] ; dec ecx ; jnz",
         {0x46},
         {0x46},
         {0x03, 0x17, 0x49},
         {0x03, 0x13, 0x49},
         0x75,
         -1,
         -1,
         -1,
         false,
         false},
    };
    for (const Case& c : cases) {
        for (Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
            const bool wide = Is32(mode);
            for (Timing timing : kTimings) {
                for (uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(testing::Message() << c.what << ", mode " << int(mode) << ", loop " << int(timing)
                                                    << ", slices up to " << slice);
                    Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                    Bytes code = wide ? c.first32 : c.first16;
                    for (int k = 0; k < 7; ++k) code.insert(code.end(), {0x89, 0xC0});
                    const uint32_t on_first = uint32_t(code.size());
                    const Bytes& next = wide ? c.next32 : c.next16;
                    code.insert(code.end(), next.begin(), next.end());
                    const uint32_t jump_at = uint32_t(code.size());
                    code.push_back(c.jump);
                    code.push_back(uint8_t(-int32_t(jump_at + 2)));
                    code.push_back(0xF4);
                    const uint32_t page_end = wide ? 0x21000 : 0x11000;
                    const uint32_t start = page_end - on_first - c.straddle;
                    if (c.leave_at >= 0) code[c.leave_at] = uint8_t(code.size() - 1 - uint32_t(c.leave_at + 1));
                    if (c.store_at >= 0) {
                        // The immediate's low byte (after the opcode and ModRM).
                        const uint32_t target = page_end + 8 - (wide ? 0 : 0x10000);
                        std::memcpy(&code[c.store_at - (wide ? 1 : 0)], &target, wide ? 4 : 2);
                    }
                    PlaceLoop(t, mode, start, code, 120);
                    ASSERT_EQ(t.CodeAddress() + on_first + c.straddle, page_end);
                    if (mode == Mode::kPaged32)
                        t.Each([&](InterpMachine& m) {
                            std::memcpy(m.Ram() + kOtherPage, m.Ram() + kNextPage, 0x1000);
                            // dec edx for dec ecx: another sum.
                            m.Ram()[kOtherPage + next.size() - 1 - c.straddle] = 0x4A;
                        });
                    for (int round = 0; round < 16 && !t.b.cpu.halted; ++round) {
                        t.RunAndCompare(slice == 6 ? 10 : 1, slice);
                        ASSERT_FALSE(HasFatalFailure());
                        t.Each([&](InterpMachine& m) {
                            if (c.rewrite_at >= 0) m.Ram()[page_end + uint32_t(c.rewrite_at)] = uint8_t(round * 37);
                            if (mode == Mode::kPaged32 && c.store_at < 0)
                                MapNextPage(m, round % 4 < 2 ? kNextPage : kOtherPage, round < 12, true);
                        });
                    }
                    t.RunAndCompare(slice == 6 ? 4000 : 400, slice);
                    ASSERT_FALSE(HasFatalFailure());
                    EXPECT_TRUE(t.b.cpu.halted);
                    const Dynarec& d = *t.a.cpu.dynarec;
                    EXPECT_GT(d.block_instructions, 0u) << "the loop ran compiled";
                    // (The Pentium loop and the 486 loops.)
                    if (timing == Timing::kPentium || FamilyOf(timing) == 4) {
                        // (With paging on the fully timed 486 loop's block
                        // need not go on.)
                        if (mode != Mode::kPaged32 || (c.joined_paged && timing == Timing::kPentium)) {
                            EXPECT_EQ(d.blocks_onto_next_page + d.blocks_on_past_crossing > 0, c.joined)
                                << d.blocks_onto_next_page << " " << d.blocks_on_past_crossing;
                        }
                        // In the fully timed loop with the cache (paging
                        // off) the forms there join the straight runs.
                        if (c.joined && mode != Mode::kPaged32 && timing == Timing::kFull486Cached && slice == 300) {
                            EXPECT_GT(d.timed_run_next_page_members, 0u) << "no run member on the next page";
                        }
                        // The loop's block holds all of it up to the HLT.
                        const DynarecBlock* loop = BlockAt(d, start);
                        if (c.joined && mode != Mode::kPaged32 && loop && loop->status == Dynarec::kCompiled) {
                            EXPECT_EQ(loop->crossing, code.size() - 1 - on_first - c.straddle);
                        }
                    } else {
                        EXPECT_EQ(d.blocks_onto_next_page + d.blocks_on_past_crossing, 0u);
                    }
                }
            }
        }
    }
}

// A 486 loop's block going on onto the next page takes the register forms
// there into its straight runs, which price their fetch by that page's kind
// and its code's lines in the modelled cache at every pass. Between rounds
// of slices the next page turns into video memory (its fetch waits) and
// back, or the cache's lines are emptied (every line, or the next page's
// alone), with the loop's last form on the first page ending at the page's
// end or running on into the next page; in real mode, flat 32-bit and with
// paging on (the next page's physical page changes kind; from round 12 on
// it is missing: #PF at the first form there). Slices of 1-6 cycles and of
// up to 300, compared with the interpreter after each, in the three 486
// loops.
//   top: inc esi ; mov ebx,esi ; shr ebx,1 ; xor eax,ebx ; mov eax,eax x6 ;
//   [add edx,imm | across the end] ; --- add edx,eax ; rol eax,cl ;
//   test esi,3 ; jz skip ; xor ebp,esi ; skip: add edi,edx ; dec ecx ;
//   jnz top ; hlt
TEST(DynarecPageCrossing, NextPageFormsInThe486RunsFollowItsKindAndLines) {
    enum Change { kNone, kVideoEveryOther, kAllLinesEmptied, kNextLinesEmptied };
    uint64_t members[2] = {};
    const struct {
        const char* what;
        Change change;
    } changes[] = {{"nothing changes", kNone},
                   {"the next page video memory every other round", kVideoEveryOther},
                   {"every line emptied each round", kAllLinesEmptied},
                   {"the next page's lines emptied each round", kNextLinesEmptied}};
    for (const uint32_t straddle : {0u, 2u}) {
        for (const auto& change : changes) {
            for (Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
                const bool wide = Is32(mode);
                for (Timing timing : {Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached}) {
                    for (uint32_t slice : {6u, 300u}) {
                        SCOPED_TRACE(testing::Message()
                                     << change.what << (straddle ? ", a form across the end" : ", a form up to the end")
                                     << ", mode " << int(mode) << ", loop " << int(timing) << ", slices up to "
                                     << slice);
                        Twin t(mode, 4, timing);
                        Bytes code = {0x46, 0x89, 0xF3, 0xD1, 0xEB, 0x31, 0xD8};
                        for (int k = 0; k < 6; ++k) code.insert(code.end(), {0x89, 0xC0});
                        if (straddle) {
                            code.insert(code.end(), {0x81, 0xC2, 0x34, 0x12});
                            if (wide) code.insert(code.end(), {0x78, 0x56});
                        }
                        const uint32_t on_first = uint32_t(code.size()) - (straddle ? (wide ? 4 : 2) : 0);
                        code.insert(code.end(), {0x01, 0xC2, 0xD3, 0xC0, 0xF7, 0xC6, 3, 0});
                        if (wide) code.insert(code.end(), {0, 0});
                        code.insert(code.end(), {0x74, 2, 0x31, 0xF5, 0x01, 0xD7, 0x49, 0x75});
                        code.push_back(uint8_t(-int32_t(code.size() + 1)));
                        code.push_back(0xF4);
                        const uint32_t page_end = wide ? 0x21000 : 0x11000;
                        const uint32_t start = page_end - on_first;
                        PlaceLoop(t, mode, start, code, 150);
                        ASSERT_EQ(t.CodeAddress() + on_first, page_end);
                        for (int round = 0; round < 16 && !t.b.cpu.halted; ++round) {
                            t.RunAndCompare(slice == 6 ? 10 : 1, slice);
                            ASSERT_FALSE(HasFatalFailure());
                            t.Each([&](InterpMachine& m) {
                                if (change.change == kVideoEveryOther) {
                                    // (Under a new map generation, as the bus's
                                    // remapping of a range leaves it.)
                                    const uint8_t kind = round % 2 ? PAGE_KIND_DRAM : PAGE_KIND_VIDEO;
                                    t.kinds[page_end >> 12] = kind;
                                    m.bus.page_kinds[page_end >> 12] = kind;
                                    m.bus.page_map_generation = ++m.bus.map_generation;
                                    m.cpu.SyncMemoryMap();
                                }
                                if (change.change == kAllLinesEmptied)
                                    std::memset(m.cpu.cache_tags, 0xFF, sizeof(m.cpu.cache_tags));
                                if (change.change == kNextLinesEmptied)
                                    for (uint32_t line = page_end >> 4; line < (page_end >> 4) + 4; ++line)
                                        m.cpu.cache_tags[line & m.cpu.cache_line_mask & 1023] = 0xFFFFFFFFu;
                                if (mode == Mode::kPaged32 && round >= 12) MapNextPage(m, kNextPage, false, true);
                            });
                        }
                        t.RunAndCompare(slice == 6 ? 4000 : 400, slice);
                        ASSERT_FALSE(HasFatalFailure());
                        EXPECT_TRUE(t.b.cpu.halted);
                        const Dynarec& d = *t.a.cpu.dynarec;
                        EXPECT_GT(d.blocks_onto_next_page + d.blocks_on_past_crossing, 0u) << "no block went on";
                        if (mode != Mode::kPaged32 && timing == Timing::kFull486Cached && slice == 300)
                            members[straddle != 0] += d.timed_run_next_page_members;
                    }
                }
            }
        }
    }
    // (Summed, so that a missing member does not stop the lockstep rows.)
    EXPECT_GT(members[0], 0u) << "no run member on the next page after a form up to the end";
    EXPECT_GT(members[1], 0u) << "no run member on the next page after a form across the end";
}

// Between slices, after the loop has run compiled, the state the check
// before the crossing form reads changes under the block: in 16-bit
// protected mode CS's limit is cut to end inside the form or right after
// it (the fetch then faults, #GP, at the form or at the closing jump); in real mode a region laid over the next page
// and taken off again (as a bank of memory switched in) holds other bytes
// there (another bound for the loop). The block must leave before the form
// each time, as the interpreter's fetch finds the change, on the basic,
// fully timed 486 and Pentium loops, in slices of 1-6 cycles and of 97.
//   CS:IP 1000:(1000h - into - 16): top: inc si ; mov ax,ax x7 ;
//     cmp si,imm16 (into bytes of it on the first page) ; jb top ; hlt
TEST(DynarecPageCrossing, TheCheckFollowsTheCodeLimitAndThePageMap) {
    constexpr int32_t kBank = 90;
    for (bool limit : {true, false}) {
        for (Timing timing : {Timing::kBasic, Timing::kFull486, Timing::kPentium}) {
            for (uint32_t into : {1u, 2u, 3u}) {
                for (uint32_t slice : {6u, 97u}) {
                    SCOPED_TRACE(testing::Message()
                                 << (limit ? "CS limit cut" : "next page switched") << ", loop " << int(timing) << ", "
                                 << into << " bytes on the first page, slices up to " << slice);
                    Twin t(limit ? Mode::kProtected16 : Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing),
                           timing);
                    Bytes code = {0x46};
                    for (int k = 0; k < 7; ++k) code.insert(code.end(), {0x89, 0xC0});
                    const uint32_t cross_at = uint32_t(code.size());
                    code.insert(code.end(), {0x81, 0xFE, 100, 0});
                    code.insert(code.end(), {0x72, uint8_t(-int32_t(code.size() + 2)), 0xF4});
                    const uint32_t ip = 0x1000 - into - cross_at;
                    // The other bytes of the next page: the bound 200.
                    std::vector<uint8_t> bank(0x1000);
                    t.Each([&](InterpMachine& m) {
                        m.cpu.eip = ip;
                        m.cpu.fetch.length = 0;
                        m.cpu.regs[6] = 0;
                        if (limit) {
                            InstallFaultHandler(m);
                            std::memcpy(m.Ram() + m.cpu.idtr_base + 8 * 13, m.Ram() + m.cpu.idtr_base + 8 * 14, 8);
                        }
                    });
                    ASSERT_EQ(t.CodeAddress() + into + cross_at, 0x11000u);
                    t.Place(code);
                    std::memcpy(bank.data(), t.a.Ram() + 0x11000, bank.size());
                    if (into <= 2) bank[2 - into] = 200;
                    std::vector<uint8_t> bank_b = bank;
                    if (!limit) {
                        ASSERT_TRUE(t.a.bus.AddRegion(
                            kBank, "bank", bank.data(), bank.data(), 0x1000, 0x11000,
                            MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped));
                        ASSERT_TRUE(t.b.bus.AddRegion(
                            kBank, "bank", bank_b.data(), bank_b.data(), 0x1000, 0x11000,
                            MemoryRegion::kReadable | MemoryRegion::kWritable | MemoryRegion::kMapped));
                        t.Each([&](InterpMachine& m) {
                            m.bus.SetRegionOverlay(kBank, true);
                            m.bus.SetRegionEnabled(kBank, false);
                            m.cpu.SyncMemoryMap();
                        });
                    }
                    for (int round = 0; round < 24 && !t.b.cpu.halted; ++round) {
                        t.RunAndCompare(slice == 6 ? 12 : 1, slice);
                        ASSERT_FALSE(HasFatalFailure());
                        t.Each([&](InterpMachine& m) {
                            if (limit && round == 12) {
                                m.cpu.seg[SEG_CS].limit = ip + cross_at + into;
                                m.cpu.OnCodeSegmentChanged();
                            } else if (!limit) {
                                m.bus.SetRegionEnabled(kBank, round % 4 < 2);
                                m.cpu.SyncMemoryMap();
                                m.cpu.fetch.length = 0;
                            }
                        });
                    }
                    t.RunAndCompare(slice == 6 ? 3000 : 300, slice);
                    ASSERT_FALSE(HasFatalFailure());
                    EXPECT_TRUE(t.b.cpu.halted);
                    EXPECT_GT(t.a.cpu.dynarec->block_instructions, 0u) << "the loop ran compiled";
                    if (limit) {
                        uint32_t eip = 0;
                        std::memcpy(&eip, t.a.Ram() + t.a.Linear(SEG_SS, t.a.cpu.regs[4] & 0xFFFF) + 4, 4);
                        // (With 3 bytes on the first page the limit still
                        // holds the whole CMP: the JB's fetch faults.)
                        EXPECT_EQ(eip, ip + cross_at + (into == 3 ? 4 : 0)) << "the fault is at the limit";
                    }
                }
            }
        }
    }
}

// A loop across a page's end with paging off checks its bytes on the next
// page once per entry into its block, not every pass: any store of the
// loop that lands in them must leave the block after it. Each case stores
// into the immediate of the crossing MOV on every eighth pass only (after
// passes that store past the block's bytes, so the first pass's check has
// long held), through one path or another: a memory form with a 16-bit and
// with a 32-bit address, a PUSH (SS = CS), a STOSW (ES = CS), and the same
// bytes stored again; in real mode on every run loop, in slices of 1-6
// cycles and of up to 300. The block of the loop takes its check once.
//   CS:IP 1000:(0FFEh - 3 - body): mov cx,40 ;
//     top: mov bx,cx ; and bx,7 ; shl bx,8 (0 every eighth pass) ; <store> ;
//     nops ; 0FFEh: mov eax,12345678h (its immediate on the next page) ;
//     add edx,eax ; dec cx ; jnz top ; hlt
TEST(DynarecPageCrossing, LoopsCheckTheNextPageOncePerEntry) {
    struct Case {
        const char* what;
        Bytes store;  // stores at [bx+1000h], the immediate's first byte when BX is 0
        bool segments;
    } const cases[] = {
        {"mov cs:[bx+1000h],cx", {0x2E, 0x89, 0x8F, 0x00, 0x10}, false},
        {"mov cs:[ebx+1000h],cx", {0x2E, 0x67, 0x89, 0x8B, 0x00, 0x10, 0x00, 0x00}, false},
        {"lea sp,[bx+1002h] ; push cx ; pop di", {0x8D, 0xA7, 0x02, 0x10, 0x51, 0x5F}, true},
        {"lea di,[bx+1000h] ; mov ax,cx ; stosw", {0x8D, 0xBF, 0x00, 0x10, 0x89, 0xC8, 0xAB}, true},
        {"mov word cs:[bx+1000h],5678h (the bytes there)", {0x2E, 0xC7, 0x87, 0x00, 0x10, 0x78, 0x56}, false},
    };
    for (const Case& c : cases) {
        for (Timing timing : kTimings) {
            for (uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing) << ", slices up to " << slice);
                Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                Bytes body = {0x89, 0xCB, 0x83, 0xE3, 0x07, 0xC1, 0xE3, 0x08};
                body.insert(body.end(), c.store.begin(), c.store.end());
                while (body.size() < 24) body.push_back(0x90);
                Bytes code = {0xB9, 40, 0};
                code.insert(code.end(), body.begin(), body.end());
                code.insert(code.end(), {0x66, 0xB8, 0x78, 0x56, 0x34, 0x12, 0x66, 0x01, 0xC2, 0x49, 0x75});
                code.push_back(uint8_t(-int32_t(body.size() + 11 + 1)));
                code.push_back(0xF4);
                t.Each([&](InterpMachine& m) {
                    m.cpu.eip = 0xFFE - 3 - uint32_t(body.size());
                    m.cpu.fetch.length = 0;
                    m.cpu.regs[2] = 0;
                    if (c.segments) {
                        m.cpu.LoadRealModeSegment(SEG_SS, 0x1000);
                        m.cpu.LoadRealModeSegment(SEG_ES, 0x1000);
                    }
                });
                ASSERT_EQ(t.CodeAddress() + 3 + body.size() + 2, 0x11000u);
                t.Place(code);
                t.RunAndCompare(slice == 6 ? 6000 : 200, slice);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted);
                // (The basic and 386 loops end a block at an instruction
                // running on into the next page.)
                if (timing != Timing::kBasic && timing != Timing::kBus386) {
                    EXPECT_GT(t.a.cpu.dynarec->blocks_next_page_once, 0u) << "no block checked the next page once";
                }
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 40u * 4) << "the passes ran compiled";
            }
        }
    }
}

// The check a loop's block makes once per entry is made again at every
// entry, the chained ones too: after the loop, the code on the next page
// rewrites the loop's immediate there (no byte of that block's own) and
// jumps back to the loop's start, on every run loop, in slices of up to 300
// cycles (the loop, its rewrite and its next entry in one run) and of 1-6.
//   CS:IP 1000:0FF0: top: nop x14 ; 0FFEh: mov eax,imm32 (its immediate
//     on the next page) ; add edx,eax ; dec cx ; jnz top ;
//     mov cs:[1000h],dx ; mov cx,8 ; dec di ; jnz top ; hlt
TEST(DynarecPageCrossing, EveryEntryChecksTheNextPageAgain) {
    Bytes code(14, 0x90);
    code.insert(code.end(), {0x66, 0xB8, 0x78, 0x56, 0x34, 0x12, 0x66, 0x01, 0xC2, 0x49, 0x75});
    code.push_back(uint8_t(-int32_t(code.size() + 1)));
    code.insert(code.end(), {0x89, 0xF8, 0x24, 0xFE, 0x2E, 0xA3, 0x00, 0x10, 0xB9, 8, 0, 0x4F, 0x75});
    code.push_back(uint8_t(-int32_t(code.size() + 1)));
    code.push_back(0xF4);
    for (Timing timing : kTimings) {
        for (uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", slices up to " << slice);
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            t.Each([&](InterpMachine& m) {
                m.cpu.eip = 0xFF0;
                m.cpu.fetch.length = 0;
                m.cpu.regs[1] = 8;
                m.cpu.regs[2] = 0;
                m.cpu.regs[7] = 30;
            });
            t.Place(code);
            t.RunAndCompare(slice == 6 ? 6000 : 200, slice);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
        }
    }
}

}  // namespace

// Runs a loop placed across the page's end to its HLT in slices of up to
// `slice` cycles compared with the interpreter after each, emptying the
// decoded-instruction cache's `slot` after every slice (as code elsewhere
// sharing it leaves it); with paging on the next page is mapped elsewhere
// (a copy of it) every other 40 slices, then goes missing.
static void RunEmptyingSlot(Twin& t, Mode mode, uint32_t slot, uint32_t slice) {
    if (mode == Mode::kPaged32)
        t.Each([&](InterpMachine& m) { std::memcpy(m.Ram() + kOtherPage, m.Ram() + kNextPage, 0x1000); });
    for (int round = 0; round < 600 && !t.b.cpu.halted; ++round) {
        t.RunAndCompare(1, slice);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        t.Each([&](InterpMachine& m) {
            m.cpu.run_state->decode_cache[slot].key = 0;
            m.cpu.run_state->decode_cache_seen[slot] = 0;
            if (mode == Mode::kPaged32 && round % 40 == 39)
                MapNextPage(m, round % 80 < 40 ? kOtherPage : kNextPage, round < 520, true);
        });
    }
    t.RunAndCompare(slice == 6 ? 4000 : 400, slice);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    EXPECT_TRUE(t.b.cpu.halted);
}

// An x87 loop in the Pentium loop whose register form across the page's end
// is followed there by more forms and the jump back, with the slot of the
// decoded-instruction cache that would hold the first form wholly on the
// next page emptied after every slice (as code elsewhere sharing the slot
// leaves it): the block still goes on there with the entry the cache would
// hold, and runs each pass as the interpreter does. In real mode, flat
// 32-bit and with paging on (the next page mapped elsewhere every other
// round, then missing: #PF at the form across the end), slices of 1-6
// cycles and of up to 300 compared with the interpreter after each.
//   top: fld1 ; fld1 ; faddp st1 ; fstp st0 ; inc esi ; mov eax,eax x5 ;
//   add edx,imm (across the end) | add edx,eax ; dec ecx ; jnz top ; hlt
TEST(DynarecPageCrossing, X87LoopGoesOnOntoTheNextPageItsSlotEmptied) {
    for (Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
        for (uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << ", slices up to " << slice);
            const bool wide = Is32(mode);
            Twin t(mode, FamilyOf(Timing::kPentium), Timing::kPentium);
            Bytes code = {0xD9, 0xE8, 0xD9, 0xE8, 0xDE, 0xC1, 0xDD, 0xD8, 0x46};
            for (int k = 0; k < 5; ++k) code.insert(code.end(), {0x89, 0xC0});
            const uint32_t on_first = uint32_t(code.size()) + 2;
            code.insert(code.end(), {0x81, 0xC2, 0x34, 0x12});
            if (wide) code.insert(code.end(), {0x78, 0x56});
            const uint32_t wholly_next = uint32_t(code.size()) - on_first;  // the next form's bytes into the page
            code.insert(code.end(), {0x01, 0xC2, 0x49, 0x75});
            code.push_back(uint8_t(-int32_t(code.size() + 1)));
            code.push_back(0xF4);
            const uint32_t page_end = wide ? 0x21000 : 0x11000;
            const uint32_t start = page_end - on_first;
            PlaceLoop(t, mode, start, code, 400);
            ASSERT_EQ(t.CodeAddress() + on_first, page_end);
            RunEmptyingSlot(t, mode, DecodeCacheSlot(page_end + wholly_next), slice);
            ASSERT_FALSE(HasFatalFailure());
            const Dynarec& d = *t.a.cpu.dynarec;
            EXPECT_GT(d.block_instructions, 0u) << "the loop ran compiled";
            if (mode != Mode::kPaged32) {
                EXPECT_GT(d.blocks_on_past_crossing, 0u) << "the block stopped at the slot it found empty";
                const DynarecBlock* loop = BlockAt(d, start);
                ASSERT_NE(loop, nullptr);
                EXPECT_EQ(loop->crossing, code.size() - 1 - on_first);
            }
        }
    }
}

// Loops across the page's end whose jump back lies on the next page, with the
// slot of the decoded-instruction cache that would hold that jump emptied
// after every slice (as code elsewhere sharing the slot leaves it, or a block
// made mid-loop that runs the jump itself, so that the run loop never fills
// it): the loop's block still closes there, with the entry the cache would
// hold. The jump straight after a register form across the end, or after
// more forms there; in the Pentium loop and the three 486 loops, in real
// mode, flat 32-bit and with paging on (the next page mapped elsewhere every
// other round, then missing: #PF at the form across the end), slices of 1-6
// cycles and of up to 300 compared with the interpreter after each.
//   top: inc esi ; mov eax,eax x7 ; dec ecx ; mov ebx,imm (across) | jnz top ; hlt
//   top: inc esi ; mov eax,eax x7 ; add edx,imm (across) | add edx,esi ; dec ecx ; jnz top ; hlt
TEST(DynarecPageCrossing, LoopsCloseOnTheNextPageTheirJumpsSlotEmptied) {
    for (const bool straight : {true, false}) {
        for (Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
            for (Timing timing : {Timing::kPentium, Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached}) {
                for (uint32_t slice : {6u, 300u}) {
                    SCOPED_TRACE(
                        testing::Message()
                        << (straight ? "the jump after the form across the end" : "the jump after more forms there")
                        << ", mode " << int(mode) << ", loop " << int(timing) << ", slices up to " << slice);
                    const bool wide = Is32(mode);
                    Twin t(mode, FamilyOf(timing), timing);
                    Bytes code = {0x46};
                    for (int k = 0; k < 7; ++k) code.insert(code.end(), {0x89, 0xC0});
                    if (straight) code.push_back(0x49);
                    const uint32_t on_first = uint32_t(code.size()) + 2;
                    if (straight)
                        code.insert(code.end(), {0xBB, 0x34, 0x12});
                    else
                        code.insert(code.end(), {0x81, 0xC2, 0x34, 0x12});
                    if (wide) code.insert(code.end(), {0x78, 0x56});
                    if (!straight) code.insert(code.end(), {0x01, 0xF2, 0x49});
                    const uint32_t jump_into = uint32_t(code.size()) - on_first;  // the jump's bytes into the page
                    code.push_back(0x75);
                    code.push_back(uint8_t(-int32_t(code.size() + 1)));
                    code.push_back(0xF4);
                    const uint32_t page_end = wide ? 0x21000 : 0x11000;
                    const uint32_t start = page_end - on_first;
                    PlaceLoop(t, mode, start, code, 400);
                    ASSERT_EQ(t.CodeAddress() + on_first, page_end);
                    RunEmptyingSlot(t, mode, DecodeCacheSlot(page_end + jump_into), slice);
                    ASSERT_FALSE(HasFatalFailure());
                    const Dynarec& d = *t.a.cpu.dynarec;
                    EXPECT_GT(d.block_instructions, 0u) << "the loop ran compiled";
                    // The loop's block holds all of it up to the HLT.
                    const DynarecBlock* loop = BlockAt(d, start);
                    ASSERT_NE(loop, nullptr);
                    EXPECT_EQ(loop->crossing, code.size() - 1 - on_first) << "the block stopped at the jump";
                    if (straight) {
                        EXPECT_GT(
                            timing == Timing::kPentium ? d.pentium_closings_across_page : d.closings_across_page_486,
                            0u)
                            << "the jump closed the block";
                    }
                }
            }
        }
    }
}
