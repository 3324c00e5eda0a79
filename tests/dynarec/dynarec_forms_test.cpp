// Data-movement and stack forms compiled against the interpreter, and the
// stack forms after an instruction changing the stack's width.

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "cpu/dynarec/dynarec_interpreted.h"
#include "cpu/dynarec/dynarec_segment.h"
#include "dynarec_twin.h"

namespace {

constexpr Timing kTimings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                               Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};

constexpr uint32_t kGdt = 0x6000;

// Two stack segments over the real-mode stack's base (30000h): 08h 32-bit
// (B set, 128 KB), 10h 16-bit (64 KB). Far pointers at DS:[BX+20h] (the
// 32-bit one, ESP 00011000h) and DS:[BX+30h] (the 16-bit one, SP FFF0h).
void InstallStacks(InterpMachine& m) {
    std::memset(m.Ram() + kGdt, 0, 0x20);
    PutDescriptor(m, kGdt + 0x08, 0x30000, 0x1FFFF, 0x93, 0x4);
    PutDescriptor(m, kGdt + 0x10, 0x30000, 0xFFFF, 0x93, 0x0);
    m.cpu.gdtr_base = kGdt;
    m.cpu.gdtr_limit = 0x1F;
    const uint32_t data = m.Linear(SEG_DS, m.cpu.regs[3]);
    const uint8_t pointers[] = {0x00, 0x10, 0x01, 0x00, 0x08, 0x00};
    std::memcpy(m.Ram() + data + 0x20, pointers, sizeof(pointers));
    const uint8_t narrow[] = {0xF0, 0xFF, 0x10, 0x00};
    std::memcpy(m.Ram() + data + 0x30, narrow, sizeof(narrow));
}

// A block that changes SS between 16 and 32 bits with LSS (translated,
// ending its block) and then pushes, pops and calls in
// the same block: those must use the new width (with ESP 00011000h a
// 16-bit stack would write at 0FFEh and keep ESP's upper half).
TEST(DynarecForms, StackFormsAfterAnInBlockStackSwitchUseTheNewWidth) {
    const Bytes code = {
        0x66, 0x0F, 0xB2, 0x67, 0x20,  // start: lss esp,[bx+20h]   32-bit stack
        0x50,                          // push ax
        0x66, 0x53,                    // push ebx
        0x57,                          // push di
        0x5F,                          // pop di
        0x58,                          // pop ax
        0x66, 0x5A,                    // pop edx
        0x0F, 0xB2, 0x67, 0x30,        // lss sp,[bx+30h]           16-bit stack
        0x53,                          // push bx
        0x66, 0x50,                    // push eax
        0x5A,                          // pop dx
        0x58,                          // pop ax
        0x66, 0x0F, 0xB2, 0x67, 0x20,  // lss esp,[bx+20h]
        0xE8, 0x00, 0x00,              // call next
        0x5E,                          // next: pop si
        0x4D,                          // dec bp
        0x75, 0x00,                    // jnz start (patched)
        0xF4,                          // hlt
    };
    Bytes body = code;
    body[body.size() - 2] = uint8_t(-int(body.size() - 1));
    for (Timing timing : kTimings) {
        for (uint32_t slices : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", slices of up to " << slices);
            Twin t(Mode::kProtected16, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            t.Each([&](InterpMachine& m) {
                InstallStacks(m);
                m.cpu.regs[5] = 20;  // passes
                m.cpu.regs[4] = 0xABCD0100;
            });
            const uint32_t next = t.a.cpu.eip + 30;
            t.Place(body);
            t.RunAndCompare(slices == 6 ? 4000 : 200, slices);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.a.cpu.halted);
            // Each pass starts in the block that translates the first LSS.
            const Dynarec& d = *t.a.cpu.dynarec;
            const uint32_t start = t.a.Linear(SEG_CS, next - 30);
            bool translated = false;
            for (uint32_t i = 0; i < d.block_count; ++i)
                if (d.blocks[i].linear == start && d.blocks[i].status == Dynarec::kCompiled)
                    translated = d.entry_paths[d.blocks[i].entry_first] != uint8_t(BlockTranslator::kInterpreted);
            EXPECT_TRUE(translated) << "LSS translated inside blocks";
            EXPECT_GE(d.block_runs, 20u);
            EXPECT_EQ(t.a.cpu.regs[4], 0x00011000u) << "the last LSS's ESP after CALL and POP";
            // The call's return offset lies below 11000h, not below 1000h.
            EXPECT_EQ(t.a.Peek16(0x30000 + 0x10FFE), uint16_t(next));
        }
    }
}

struct ModeCase {
    const char* what;
    Mode mode;
    bool v86;
};
constexpr ModeCase kModes[] = {{"real", Mode::kReal, false},
                               {"16-bit protected", Mode::kProtected16, false},
                               {"flat 32-bit", Mode::kFlat32, false},
                               {"paged 32-bit", Mode::kPaged32, false},
                               {"virtual-8086", Mode::kReal, true}};

// What a random loop body may use: its code size, whether the mode's
// segments are real-mode ones (any prefix reaches plain memory) and
// whether the processor is a 486 or later.
struct FormLoop {
    std::mt19937& rng;
    bool code32, paragraphs, is486;
    Bytes body;

    unsigned Pick(unsigned n) { return unsigned(rng() % n); }
    void Size(unsigned bytes) {
        if ((bytes == 4) != code32) body.push_back(0x66);
    }
    // Any segment in the 16-bit modes; a write never through CS (the
    // loop's own code lies there).
    void SegmentPrefix(bool write = false) {
        static const uint8_t kAny[] = {0x26, 0x36, 0x3E, 0x64, 0x65, 0x2E};
        if (paragraphs && Pick(3) == 0) body.push_back(kAny[Pick(write ? 5 : 6)]);
    }
    // One of AX, CX, DX, SI, DI: BX addresses data, SP and BP are the
    // stack and the pass count.
    uint8_t FreeRegister() {
        static const uint8_t kFree[] = {0, 1, 2, 6, 7};
        return kFree[Pick(5)];
    }
    void Add(std::initializer_list<uint8_t> bytes) { body.insert(body.end(), bytes); }
};

// dec bp ; jnz start ; hlt after the body.
Bytes Looped(Bytes body) {
    body.push_back(0x4D);
    body.push_back(0x75);
    body.push_back(uint8_t(-int(body.size() + 1)));
    body.push_back(0xF4);
    return body;
}

// Random loops of forms on every mode and timing set-up, in slices of 1-6
// and of 300 cycles, compiled against interpreted. form(loop) appends one
// form; now and then an ADD mixes AX with DX.
template <typename MakeForm>
void CompareFormLoops(const MakeForm& form, uint32_t salt, bool paragraphs_only = false) {
    for (const ModeCase& mc : kModes) {
        if (paragraphs_only && mc.mode != Mode::kReal) continue;
        for (Timing timing : kTimings) {
            for (uint32_t seed = 1; seed <= 4; ++seed) {
                SCOPED_TRACE(testing::Message() << mc.what << ", loop " << int(timing) << ", seed " << seed);
                std::mt19937 rng(seed * 7919 + uint32_t(timing) * 131 + uint32_t(mc.mode) * 11 + mc.v86 + salt);
                const int family = timing == Timing::kBasic ? 4 : FamilyOf(timing);
                Twin t(mc.mode, family, timing);
                t.Each([&](InterpMachine& m) {
                    if (mc.v86) m.SetV86Mode(3);
                    m.cpu.regs[5] = 16;  // passes
                });
                FormLoop loop{
                    rng, Is32(mc.mode), mc.mode == Mode::kReal || mc.mode == Mode::kProtected16, family >= 4, {}};
                while (loop.body.size() < 90) {
                    if (loop.Pick(5) == 0)
                        loop.Add({0x01, 0xD0});  // add ax,dx
                    else
                        form(loop);
                }
                t.Place(Looped(loop.body));
                if (seed & 1)
                    t.RunAndCompare(3000, 6);
                else
                    t.RunAndCompare(200, 300);
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
                EXPECT_EQ(t.b.cpu.regs[5] & 0xFFFF, 0u) << "the loop ran to its end";
            }
        }
    }
}

TEST(DynarecForms, TableLookupsAndByteSwapsMatchTheInterpreter) {
    CompareFormLoops(
        [](FormLoop& l) {
            if (!l.is486 || l.Pick(2)) {
                // xlat, with any segment and (16-bit modes) either address size
                if (l.Pick(4) == 0) l.Add({0xB0, uint8_t(l.rng())});  // mov al,imm8
                l.SegmentPrefix();
                if (l.paragraphs && l.Pick(3) == 0) l.body.push_back(0x67);
                l.body.push_back(0xD7);
            } else {
                // bswap of a free register at either operand size
                l.Size(l.Pick(4) ? 4 : 2);
                l.Add({0x0F, uint8_t(0xC8 + l.FreeRegister())});
            }
        },
        1);
}

// A memory operand at [BX+disp8] or [BX+SI+disp8] (SI is a free register:
// 16-bit addresses stay in the segment's 64 KB), or in 32-bit code
// [EBX+disp8] with or without a SIB byte that has no index.
void MemoryOperand(FormLoop& l, unsigned reg, uint8_t disp) {
    const bool indexed = l.Pick(3) == 0;
    if (l.code32) {
        l.body.push_back(uint8_t(0x40 | (reg << 3) | (indexed ? 4 : 3)));
        if (indexed) l.body.push_back(0x23);  // [ebx], no index
    } else {
        l.body.push_back(uint8_t(0x40 | (reg << 3) | (indexed ? 0 : 7)));
    }
    l.body.push_back(disp);
}

// PUSH r/m and POP r/m at either operand size, balanced so the stack stays
// where it was: a push of a register or of memory, then a pop into a free
// register or into memory; now and then POP SP.
TEST(DynarecForms, PushAndPopOfRegistersAndMemoryMatchTheInterpreter) {
    CompareFormLoops(
        [](FormLoop& l) {
            const unsigned size = l.Pick(3) ? (l.code32 ? 4 : 2) : (l.code32 ? 2 : 4);
            l.SegmentPrefix();
            l.Size(size);
            l.body.push_back(0xFF);
            if (l.Pick(2))
                l.body.push_back(uint8_t(0xC0 | (6 << 3) | l.FreeRegister()));  // push reg
            else
                MemoryOperand(l, 6, uint8_t(4 * l.Pick(12)));  // push [mem]
            l.SegmentPrefix(true);
            l.Size(size);
            l.body.push_back(0x8F);
            if (l.Pick(2))
                l.body.push_back(uint8_t(0xC0 | l.FreeRegister()));  // pop reg
            else
                MemoryOperand(l, 0, uint8_t(4 * l.Pick(12)));  // pop [mem]
            // mov ax,sp ; sub ax,8 ; push ax ; pop sp ; add sp,8: POP SP
            // keeps the popped value, not the stepped pointer.
            if (l.Pick(8) == 0) l.Add({0x89, 0xE0, 0x83, 0xE8, 0x08, 0x50, 0x8F, 0xC4, 0x83, 0xC4, 0x08});
        },
        2);
}

// CMPXCHG and XADD of registers and memory at every width, with AL/AX/EAX
// set now and then to the operand's value so both outcomes of the compare
// run (486 and later; the i386 set-ups get an ADD instead).
TEST(DynarecForms, CompareExchangeAndExchangeAddMatchTheInterpreter) {
    CompareFormLoops(
        [](FormLoop& l) {
            if (!l.is486) {
                l.Add({0x01, 0xC8});  // add ax,cx
                return;
            }
            const unsigned width = l.Pick(3);  // byte, 16, 32
            const uint8_t disp = uint8_t(4 * l.Pick(12));
            const bool memory = l.Pick(2);
            const bool compare = l.Pick(2);
            if (compare && memory && l.Pick(2)) {
                // mov al/ax/eax,[mem]: the compare matches
                if (width) l.Size(width == 1 ? 2 : 4);
                l.body.push_back(width ? 0x8B : 0x8A);
                MemoryOperand(l, 0, disp);
            }
            l.SegmentPrefix(true);
            if (width) l.Size(width == 1 ? 2 : 4);
            l.Add({0x0F, uint8_t((compare ? 0xB0 : 0xC0) + (width ? 1 : 0))});
            // Byte registers: AL CL DL BH... only the free ones' low halves.
            static const uint8_t kByte[] = {0, 1, 2, 4, 5, 6};  // AL CL DL AH CH DH
            const unsigned reg = width ? l.FreeRegister() : kByte[l.Pick(6)];
            if (memory)
                MemoryOperand(l, reg, disp);
            else
                l.body.push_back(uint8_t(0xC0 | (reg << 3) | (width ? l.FreeRegister() : kByte[l.Pick(6)])));
        },
        3);
}

// MOV SS from a register or memory in real and virtual-8086 mode, and
// POP SS (run by the ordinary dispatch) beside them, reloading SS's own
// selector, each followed by a PUSH and POP in its interrupt shadow.
TEST(DynarecForms, StackSegmentLoadsOutsideProtectedModeMatchTheInterpreter) {
    CompareFormLoops(
        [](FormLoop& l) {
            switch (l.Pick(3)) {
                case 0: l.Add({0x8C, 0xD0, 0x8E, 0xD0}); break;  // mov ax,ss ; mov ss,ax
                case 1: {
                    const uint8_t disp = uint8_t(4 * l.Pick(12));
                    l.Add({0x8C, 0x57, disp});  // mov [bx+disp],ss
                    l.SegmentPrefix(true);
                    if (l.Pick(4) == 0) l.body.push_back(0x66);
                    l.Add({0x8E, 0x57, disp});  // mov ss,[bx+disp]
                    break;
                }
                default:
                    l.Size(l.Pick(3) ? 2 : 4);
                    l.body.push_back(0x16);  // push ss
                    l.Size(l.Pick(3) ? 2 : 4);
                    l.body.push_back(0x17);  // pop ss
                    break;
            }
            l.Add({0x50, 0x5A});  // push ax ; pop dx
        },
        4, true);
}

// Blocks load a data or stack segment in protected mode themselves only
// when the interpreter's load would complete without a fault and without
// writing the descriptor (the accessed bit already set): every access
// byte, privilege level, requested privilege, null selector and target
// register, on the 386 and the 486, against the interpreter's own load.
TEST(DynarecForms, ProtectedSegmentLoadsAreTakenExactlyWhenTheyCompleteUntouched) {
    for (const int family : {3, 4}) {
        InterpMachine m(family);
        m.SetProtectedMode(true);
        std::memset(m.Ram() + kGdt, 0, 0x20);
        m.cpu.gdtr_base = kGdt;
        m.cpu.gdtr_limit = 0x1F;
        uint32_t taken = 0;
        for (unsigned access = 0; access < 256; ++access) {
            for (uint8_t cpl = 0; cpl < 4; ++cpl) {
                for (uint16_t selector : {0x00, 0x01, 0x03, 0x08, 0x09, 0x0A, 0x0B}) {
                    for (const int index : {SEG_ES, SEG_SS, SEG_DS, SEG_GS, SEG_CS}) {
                        PutDescriptor(m, kGdt + 0x08, 0x30000, 0xFFFF, uint8_t(access), 0x4);
                        uint8_t before[8];
                        std::memcpy(before, m.Ram() + kGdt + 0x08, 8);
                        m.cpu.cpl = cpl;
                        const bool completes = SegmentLoadCompletes(m.cpu, unsigned(index), selector);
                        const CpuSegment saved = m.cpu.seg[index];
                        m.cpu.pending = PendingException();
                        const bool loaded = m.cpu.LoadSegmentProtected(index, selector, m.cpu.bus_context);
                        const bool faulted = m.cpu.pending.pending != 0;
                        const bool written = std::memcmp(before, m.Ram() + kGdt + 0x08, 8) != 0;
                        m.cpu.seg[index] = saved;
                        m.cpu.pending = PendingException();
                        m.cpu.OnCodeSegmentChanged();
                        EXPECT_EQ(completes, loaded && !faulted && !written)
                            << "family " << family << " access " << std::hex << access << " cpl " << int(cpl)
                            << " selector " << selector << " register " << index;
                        taken += completes;
                    }
                }
            }
        }
        // Loads of every kind were taken (null selectors, data, stack, conforming code).
        EXPECT_GT(taken, 1000u) << "family " << family;
    }
}

}  // namespace

namespace {

// A form with 66h (mostly to 32-bit operands in 16-bit code) and, in
// 16-bit code, 67h, its operand at [EBX+disp32] or [EBX*4+disp32] and
// often a 32-bit immediate: 9 to 13 bytes in 16-bit code. ALU r/m,imm
// (80h, 81h, 83h), r,r/m and r/m,r at every width, MOV r/m,imm, r,r/m and
// r/m,r at every width, LEA, IMUL r,r/m,imm, TEST r/m,imm, a shift of
// memory by an immediate.
void LongPrefixedForm(FormLoop& l) {
    const unsigned size = l.Pick(4) ? 4 : 2;
    l.SegmentPrefix(true);
    l.Size(size);
    if (!l.code32) l.body.push_back(0x67);
    const uint32_t disp = 4 * l.Pick(64);
    const auto memory = [&](unsigned reg) {
        if (l.Pick(2)) {
            l.Add({uint8_t(0x84 | (reg << 3)), 0x23});  // [ebx+disp32]
        } else {
            l.Add({uint8_t(0x04 | (reg << 3)), 0x9D});  // [ebx*4+disp32]
        }
        l.Add({uint8_t(disp), uint8_t(disp >> 8), 0, 0});
    };
    const auto immediate = [&](unsigned bytes) {
        for (unsigned i = 0; i < bytes; ++i) l.body.push_back(uint8_t(l.rng()));
    };
    // Byte registers: the free ones' low halves and AL's to DL's high ones.
    static const uint8_t kByte[] = {0, 1, 2, 4, 5, 6};  // AL CL DL AH CH DH
    switch (l.Pick(13)) {
        case 0:
            l.body.push_back(0x81);
            memory(l.Pick(8));
            immediate(size);
            break;
        case 8:
            l.body.push_back(uint8_t(0x01 + 8 * l.Pick(8)));  // op r/m,r
            memory(l.FreeRegister());
            break;
        case 9: {
            const bool to_register = l.Pick(2);  // op r8,r/m8 or op r/m8,r8
            l.body.push_back(uint8_t((to_register ? 0x02 : 0x00) + 8 * l.Pick(8)));
            memory(kByte[l.Pick(6)]);
            break;
        }
        case 10:
            l.body.push_back(l.Pick(2) ? 0x83 : 0x80);  // op r/m,imm8
            memory(l.Pick(8));
            immediate(1);
            break;
        case 11:
            l.body.push_back(0x89);  // mov r/m,r
            memory(l.FreeRegister());
            break;
        case 12:
            l.body.push_back(l.Pick(2) ? 0x88 : 0x8A);  // mov r/m8,r8 or r8,r/m8
            memory(kByte[l.Pick(6)]);
            break;
        case 1:
            l.body.push_back(0xC7);
            memory(0);
            immediate(size);
            break;
        case 2:
            l.body.push_back(uint8_t(0x03 + 8 * l.Pick(8)));
            memory(l.FreeRegister());
            break;
        case 3:
            l.body.push_back(0x8B);
            memory(l.FreeRegister());
            break;
        case 4:
            l.body.push_back(0x8D);
            memory(l.FreeRegister());
            break;
        case 5:
            l.body.push_back(0x69);
            memory(l.FreeRegister());
            immediate(size);
            break;
        case 6:
            l.body.push_back(0xF7);
            memory(0);
            immediate(size);
            break;
        default: {
            static const uint8_t kShifts[] = {0, 1, 2, 3, 4, 5, 7};
            l.body.push_back(0xC1);
            memory(kShifts[l.Pick(7)]);
            immediate(1);
            break;
        }
    }
}

TEST(DynarecForms, LongFormsWithSizePrefixesMatchTheInterpreter) { CompareFormLoops(LongPrefixedForm, 3); }

// They run as translated code in a real-mode loop on every run loop: the
// forms blocks decode themselves and the ALU and MOV forms longer than the
// decoded-instruction cache's entries. Nothing but the closing HLT goes
// through the ordinary dispatch inside the block, and no form ends the
// block before it (all but the first passes run compiled).
TEST(DynarecForms, LongFormsWithSizePrefixesRunTranslated) {
    const Bytes alu = {
        0x66, 0x67, 0x03, 0x0C, 0x9D, 0x40, 0x00, 0x00, 0x00,              // add ecx,[ebx*4+40h]
        0x66, 0x67, 0x29, 0x94, 0x23, 0x70, 0x00, 0x00, 0x00,              // sub [ebx+70h],edx
        0x66, 0x67, 0x81, 0xBC, 0x23, 0x70, 0x00, 0x00, 0x00, 0x10, 0x20,  // cmp dword [ebx+70h],30402010h
        0x40, 0x30,                                                        //
        0x66, 0x67, 0x83, 0x84, 0x23, 0x74, 0x00, 0x00, 0x00, 0x05,        // add dword [ebx+74h],5
        0x67, 0x80, 0x8C, 0x23, 0x78, 0x00, 0x00, 0x00, 0x81,              // or byte [ebx+78h],81h
        0x66, 0x67, 0x89, 0x8C, 0x23, 0x7C, 0x00, 0x00, 0x00,              // mov [ebx+7Ch],ecx
        0x66, 0x67, 0x8B, 0x3C, 0x9D, 0x7C, 0x00, 0x00, 0x00,              // mov edi,[ebx*4+7Ch]
        0x66, 0x67, 0x8A, 0x84, 0x23, 0x78, 0x00, 0x00, 0x00,              // mov al,[ebx+78h]
    };
    const Bytes own = {
        0x66, 0x67, 0x69, 0x14, 0x9D, 0x40, 0x00, 0x00, 0x00, 0x2F, 0x00,  // imul edx,[ebx*4+40h],2Fh
        0x00, 0x00,                                                        //
        0x66, 0x67, 0x8D, 0xB4, 0x23, 0x00, 0x01, 0x00, 0x00,              // lea esi,[ebx+100h]
        0x66, 0x67, 0xC7, 0x84, 0x23, 0x50, 0x00, 0x00, 0x00, 0x78, 0x56,  // mov dword [ebx+50h],12345678h
        0x34, 0x12,                                                        //
        0x66, 0x67, 0xC1, 0xA4, 0x23, 0x60, 0x00, 0x00, 0x00, 0x03,        // shl dword [ebx+60h],3
        0x66, 0x67, 0xF7, 0x84, 0x23, 0x60, 0x00, 0x00, 0x00, 0x00, 0x01,  // test dword [ebx+60h],100h
        0x00, 0x00,                                                        //
    };
    for (Timing timing : kTimings)
        for (const Bytes* body : {&alu, &own}) {
            SCOPED_TRACE(testing::Message()
                         << "loop " << int(timing) << (body == &alu ? ", ALU and MOV" : ", own forms"));
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            t.Each([](InterpMachine& m) { m.cpu.regs[5] = 200; });
            t.Place(Looped(*body));
            // Counts of the forms blocks ran through the ordinary dispatch, by
            // opcode (bits 3-10) and ModRM reg field (bits 0-2).
            std::vector<uint64_t>& dispatched = t.a.cpu.dynarec->interpreted_forms;
            dispatched.assign(1 << 13, 0);
            t.RunAndCompare(400, 300, false);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            EXPECT_EQ(t.b.cpu.regs[5] & 0xFFFF, 0u) << "the loop ran to its end";
            EXPECT_GT(t.a.cpu.compiled_instructions_run, 800u);
            EXPECT_GT(double(t.a.cpu.compiled_instructions_run), 0.8 * double(t.a.cpu.instructions_run));
            for (size_t key = 0; key < dispatched.size(); ++key) {
                if (((key >> 3) & 0xFF) == 0xF4) continue;
                EXPECT_EQ(dispatched[key], 0u) << std::hex << "form key " << key;
            }
        }
}

}  // namespace

namespace {

// BT, BTS, BTR and BTC of a register by a register and of a register or
// [BX+d8] by an immediate (beyond the width too), BSF and BSR from a
// register or [BX+d8], at either operand size, now and then after loading
// the operands with 0, all ones or a single bit (a scan of 0 keeps its
// destination), with a SETcc of CF or ZF after some of them.
void BitForm(FormLoop& l) {
    const unsigned size = l.Pick(3) ? (l.code32 ? 4 : 2) : (l.code32 ? 2 : 4);
    const uint8_t disp = uint8_t(4 * l.Pick(16));
    const uint8_t memory_rm = l.code32 ? 0x43 : 0x47;  // [ebx+d8] / [bx+d8]
    const auto value = [&]() -> uint32_t {
        switch (l.Pick(4)) {
            case 0: return 0;
            case 1: return 0xFFFFFFFFu;
            case 2: return 1u << l.Pick(32);
            default: return uint32_t(l.rng());
        }
    };
    const auto immediate = [&](uint32_t v) {
        for (unsigned i = 0; i < size; ++i) l.body.push_back(uint8_t(v >> (8 * i)));
    };
    const uint8_t src = l.FreeRegister(), dst = l.FreeRegister();
    if (l.Pick(2)) {  // mov src,value
        l.Size(size);
        l.body.push_back(uint8_t(0xB8 + src));
        immediate(value());
    }
    const bool memory = l.Pick(3) == 0;
    if (memory && l.Pick(2)) {  // mov [bx+d8],value
        l.Size(size);
        l.Add({0xC7, memory_rm, disp});
        immediate(value());
    }
    l.Size(size);
    switch (l.Pick(3)) {
        case 0:  // BT/BTS/BTR/BTC dst,src
            l.Add({0x0F, uint8_t(0xA3 + 8 * l.Pick(4)), uint8_t(0xC0 | (src << 3) | dst)});
            break;
        case 1:  // BT/BTS/BTR/BTC r/m,imm8
            l.Add({0x0F, 0xBA});
            if (memory)
                l.Add({uint8_t(memory_rm | ((4 + l.Pick(4)) << 3)), disp});
            else
                l.Add({uint8_t(0xC0 | ((4 + l.Pick(4)) << 3) | src)});
            l.body.push_back(uint8_t(l.Pick(3) ? l.Pick(size * 8) : l.rng()));
            break;
        default:  // BSF/BSR dst,r/m
            l.Add({0x0F, uint8_t(0xBC + l.Pick(2))});
            if (memory)
                l.Add({uint8_t(memory_rm | (dst << 3)), disp});
            else
                l.Add({uint8_t(0xC0 | (dst << 3) | src)});
            break;
    }
    if (l.Pick(3) == 0) l.Add({0x0F, uint8_t(l.Pick(2) ? 0x92 : 0x94), 0xC2});  // setc/setz dl
}

TEST(DynarecForms, BitTestsAndScansMatchTheInterpreter) { CompareFormLoops(BitForm, 5); }

// Every form of BT, BTS, BTR and BTC (of memory by a register too), BSF,
// BSR, SHLD and SHRD runs as translated code on every run loop: only the
// closing HLT goes through the ordinary dispatch.
TEST(DynarecForms, BitTestsAndScansRunTranslated) {
    const Bytes body = {
        0x0F, 0xA3, 0xD0,                    // bt ax,dx
        0x0F, 0xAB, 0xC8,                    // bts ax,cx
        0x66, 0x0F, 0xB3, 0xD1,              // btr ecx,edx
        0x0F, 0xBB, 0xC2,                    // btc dx,ax
        0x0F, 0xBA, 0xE0, 0x13,              // bt ax,13h
        0x0F, 0xBA, 0x6F, 0x10, 0x05,        // bts word [bx+10h],5
        0x66, 0x0F, 0xBA, 0x77, 0x10, 0x1F,  // btr dword [bx+10h],1Fh
        0x0F, 0xBA, 0xFA, 0x03,              // btc dx,3
        0x0F, 0xBC, 0xF0,                    // bsf si,ax
        0x66, 0x0F, 0xBD, 0x7F, 0x10,        // bsr edi,[bx+10h]
        0x0F, 0xA3, 0x17,                    // bt [bx],dx
        0x66, 0x0F, 0xAB, 0x47, 0x08,        // bts [bx+8],eax
        0x0F, 0xB3, 0x0F,                    // btr [bx],cx
        0x66, 0x0F, 0xBB, 0x17,              // btc [bx],edx
        0x66, 0x0F, 0xA5, 0xC6,              // shld esi,eax,cl
        0x0F, 0xAD, 0xD7,                    // shrd di,dx,cl
        0x66, 0x0F, 0xA4, 0xD0, 0x07,        // shld eax,edx,7
        0x0F, 0xAC, 0xC2, 0x13,              // shrd dx,ax,13h
    };
    for (Timing timing : kTimings) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        t.Each([](InterpMachine& m) {
            m.cpu.regs[5] = 200;
            m.cpu.regs[0] = 0x8421;
            m.cpu.regs[2] = 0x0013;
        });
        t.Place(Looped(body));
        std::vector<uint64_t>& dispatched = t.a.cpu.dynarec->interpreted_forms;
        dispatched.assign(kInterpretedFormKeys, 0);
        t.RunAndCompare(400, 300, false);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        EXPECT_EQ(t.b.cpu.regs[5] & 0xFFFF, 0u) << "the loop ran to its end";
        EXPECT_GT(t.a.cpu.compiled_instructions_run, 3000u);
        EXPECT_EQ(t.a.cpu.dynarec->handler_instructions, 0u);
        const uint8_t hlt = 0xF4;
        const uint32_t hlt_key = InterpretedFormKey(t.a.cpu, &hlt, 1);
        for (size_t key = 0; key < dispatched.size(); ++key) {
            if (key == hlt_key) continue;
            EXPECT_EQ(dispatched[key], 0u) << std::hex << "form key " << key;
        }
    }
}

}  // namespace

namespace {

// A jump through a table of four chosen by the pass, a CALL through a
// register, JMP near, a taken Jcc near and LOOPNE and LOOPE to a place
// inside their block run as translated code on every run loop from the
// pass their block is made on: none of them calls a routine of the
// interpreter inside a block.
TEST(DynarecForms, NearAndIndirectTransfersRunTranslated) {
    for (Timing timing : kTimings) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        t.Each([](InterpMachine& m) { m.cpu.regs[5] = 200; });
        const uint32_t origin = t.a.cpu.eip;
        Bytes code;
        const auto word = [&](uint32_t v) {
            code.push_back(uint8_t(v));
            code.push_back(uint8_t(v >> 8));
        };
        // mov word [0050h+2k],landing k (filled in below)
        size_t fields[4];
        for (unsigned k = 0; k < 4; ++k) {
            code.insert(code.end(), {0xC7, 0x06});
            word(0x50 + 2 * k);
            fields[k] = code.size();
            word(0);
        }
        const size_t top = code.size();
        // mov si,bp ; and si,3 ; shl si,1 ; jmp [si+0050h]
        code.insert(code.end(), {0x89, 0xEE, 0x83, 0xE6, 0x03, 0xD1, 0xE6, 0xFF, 0xA4, 0x50, 0x00});
        size_t joins[4];
        for (unsigned k = 0; k < 4; ++k) {
            const uint32_t landing = origin + uint32_t(code.size());
            code[fields[k]] = uint8_t(landing);
            code[fields[k] + 1] = uint8_t(landing >> 8);
            code.insert(code.end(), {uint8_t(0x40 + k), 0x01, 0xD0, 0xE9});  // inc r ; add ax,dx ; jmp near join
            joins[k] = code.size();
            word(0);
        }
        for (size_t at : joins) {
            const uint32_t rel = uint32_t(code.size() - (at + 2));
            code[at] = uint8_t(rel);
            code[at + 1] = uint8_t(rel >> 8);
        }
        // mov cx,3 ; jmp short m ; l: inc di ; m: add ax,dx ; loopne l (to a place inside its
        // block) ; mov cx,2 ; n: cmp ax,ax ; loope n
        code.insert(code.end(), {0xB9, 0x03, 0x00, 0xEB, 0x01});
        const size_t l = code.size();
        code.insert(code.end(), {0x47, 0x01, 0xD0, 0xE0});
        code.push_back(uint8_t(int(l) - int(code.size() + 1)));
        code.insert(code.end(), {0xB9, 0x02, 0x00, 0x39, 0xC0, 0xE1, 0xFC});
        // mov si,routine ; call si ; dec bp ; jnz near top ; hlt ; routine: add dx,ax ; ret
        code.push_back(0xBE);
        const size_t routine = code.size();
        word(0);
        code.insert(code.end(), {0xFF, 0xD6, 0x4D, 0x0F, 0x85});
        word(uint32_t(top - (code.size() + 2)));
        code.push_back(0xF4);
        const uint32_t routine_at = origin + uint32_t(code.size());
        code[routine] = uint8_t(routine_at);
        code[routine + 1] = uint8_t(routine_at >> 8);
        code.insert(code.end(), {0x01, 0xC2, 0xC3});
        t.Place(code);
        Dynarec& d = *t.a.cpu.dynarec;
        t.RunAndCompare(1000, 300, false);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_GT(d.block_instructions, 2000u);
        EXPECT_EQ(d.handler_instructions, 0u);
        EXPECT_LE(d.interpreted_instructions, 1u) << "the HLT only";
    }
}

// ENTER with a nesting level runs through the ordinary dispatch, which
// leaves its level for the timing models; a block's ENTER without nesting
// after it is charged for level 0, on every run loop and slice kind.
TEST(DynarecForms, EnterInABlockIsChargedForItsOwnLevel) {
    for (Timing timing : kTimings) {
        for (uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message()
                         << "loop " << int(timing) << ", slices of " << (slice == 6 ? "1-6" : "300"));
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            // mov bp,30 ; top: enter 4,1 ; leave ; enter 6,0 ; push ax ; leave ; dec bp ; jnz top ; hlt
            t.Place({0xBD, 30, 0, 0xC8, 4, 0, 1, 0xC9, 0xC8, 6, 0, 0, 0x50, 0xC9, 0x4D, 0x75, 0xF2, 0xF4});
            if (slice == 6)
                t.RunAndCompare(4000, 6);
            else
                t.RunAndCompare(100, slice, false);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 30u * 3);
        }
    }
}

// CALL far through memory and direct, to routines reached through another
// selector than CS (their offsets moved to the same code), RETF and RETF
// imm16 back, JMP far direct to a place that jumps back far through memory:
// in real and V86 mode, every run loop, each runs as translated code from
// the pass its block is made on, no routine of the interpreter called
// inside a block.
TEST(DynarecForms, RealModeFarTransfersRunTranslated) {
    for (bool v86 : {false, true}) {
        for (Timing timing : kTimings) {
            SCOPED_TRACE(testing::Message() << (v86 ? "V86" : "real") << " mode, loop " << int(timing));
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            if (v86) t.Each([](InterpMachine& m) { m.SetV86Mode(3); });
            const uint32_t origin = t.a.cpu.eip;
            const uint16_t cs = t.a.cpu.seg[SEG_CS].selector;
            Bytes code;
            const auto word = [&](uint32_t v) {
                code.push_back(uint8_t(v));
                code.push_back(uint8_t(v >> 8));
            };
            const auto fill = [&](size_t at, uint32_t v) {
                code[at] = uint8_t(v);
                code[at + 1] = uint8_t(v >> 8);
            };
            code.insert(code.end(), {0xBD, 40, 0});  // mov bp,40
            const size_t top = code.size();
            // mov word [0060h],sub1-16 ; mov word [0062h],cs+1 ; call far [0060h]
            code.insert(code.end(), {0xC7, 0x06, 0x60, 0x00});
            const size_t sub1_field = code.size();
            word(0);
            code.insert(code.end(), {0xC7, 0x06, 0x62, 0x00});
            word(cs + 1u);
            code.insert(code.end(), {0xFF, 0x1E, 0x60, 0x00});
            // push ax ; call far cs-1:sub2+16 ; jmp far cs:land
            code.insert(code.end(), {0x50, 0x9A});
            const size_t sub2_field = code.size();
            word(0);
            word(cs - 1u);
            code.push_back(0xEA);
            const size_t land_field = code.size();
            word(0);
            word(cs);
            const uint32_t back = origin + uint32_t(code.size());
            code.insert(code.end(), {0x4D, 0x0F, 0x85});  // dec bp ; jnz near top
            word(uint32_t(top - (code.size() + 2)));
            code.insert(code.end(), {0xEB, 0xFE});  // jmp $
            fill(sub1_field, origin + uint32_t(code.size()) - 16);
            code.insert(code.end(), {0x01, 0xD0, 0xCB});  // add ax,dx ; retf
            fill(sub2_field, origin + uint32_t(code.size()) + 16);
            code.insert(code.end(), {0x42, 0xCA, 0x02, 0x00});  // inc dx ; retf 2
            fill(land_field, origin + uint32_t(code.size()));
            // inc ax ; mov word [0068h],back ; mov word [006Ah],cs ; jmp far [0068h]
            code.insert(code.end(), {0x40, 0xC7, 0x06, 0x68, 0x00});
            word(back);
            code.insert(code.end(), {0xC7, 0x06, 0x6A, 0x00});
            word(cs);
            code.insert(code.end(), {0xFF, 0x2E, 0x68, 0x00});
            t.Place(code);
            Dynarec& d = *t.a.cpu.dynarec;
            t.RunAndCompare(150, 300, false);
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
            EXPECT_EQ(t.a.cpu.regs[5] & 0xFFFF, 0u) << "all passes ran";
            EXPECT_GT(d.block_instructions, 40u * 12);
            EXPECT_EQ(d.handler_instructions, 0u);
            EXPECT_EQ(d.interpreted_instructions, 0u);
        }
    }
}

// In real mode a code segment's base need not be a page's: an instruction
// that runs on into the next page may do so at any offset. The code after
// it starts a block (the block before ends ahead of it), on every run loop.
TEST(DynarecForms, CodeAfterAnInstructionCrossingAPageRunsInBlocks) {
    for (Timing timing : kTimings) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        // CS base 10080h: offset 0F80h is the page's end at 11000h.
        t.Each([](InterpMachine& m) {
            m.SetRealMode(0x1008, 0xF70);
            m.cpu.regs[5] = 50;
        });
        // top: 5 x add ax,dx ; 4 x nop ; mov cx,1234h at 0F7Eh, across the
        // page's end ; 16 x (inc di ; xor dx,ax) ; dec bp ; jnz near top ; hlt
        Bytes code;
        for (int i = 0; i < 5; ++i) code.insert(code.end(), {0x01, 0xD0});
        code.insert(code.end(), {0x90, 0x90, 0x90, 0x90, 0xB9, 0x34, 0x12});
        for (int i = 0; i < 16; ++i) code.insert(code.end(), {0x47, 0x31, 0xC2});
        code.insert(code.end(), {0x4D, 0x0F, 0x85});
        const uint32_t back = uint32_t(-int32_t(code.size() + 2));
        code.push_back(uint8_t(back));
        code.push_back(uint8_t(back >> 8));
        code.push_back(0xF4);
        t.Place(code);
        t.RunAndCompare(1000, 300, false);
        ASSERT_FALSE(::testing::Test::HasFatalFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        // The 32 instructions after the crossing one, in every pass but the first.
        EXPECT_GT(t.a.cpu.dynarec->block_instructions, 49u * 32);
    }
}

}  // namespace

namespace {

// Bit tests of memory by a register index: the index moves the operand's
// address by whole operands (signed, at the operand's width), and the
// access, its faults, a write into the block's own bytes and the timed
// loops' charges all follow the moved address.

// A loop body: ESI walks by EDI each pass; then BT, BTS, BTR or BTC of
// [BX+d8] / [EBX+d8] by ESI, SI, ECX or CX at either operand size, now and
// then read back by ADC or SETC (CF) and PUSHF (OF). In the 32-bit modes
// the displacement is any byte, so dwords and words straddle pages now and
// then; in the 16-bit ones a multiple of 4 (the offsets wrap at 64 KiB
// inside the data segment).
Bytes BitMemoryBody(bool code32, std::mt19937& rng) {
    Bytes b;
    const auto size = [&](unsigned bytes) {
        if ((bytes == 4) != code32) b.push_back(0x66);
    };
    size(4);
    b.insert(b.end(), {0x01, 0xFE});  // add esi,edi
    for (int k = 0; k < 7; ++k) {
        const unsigned bytes = rng() % 3 ? 4 : 2;
        const uint8_t op2 = uint8_t(0xA3 + 8 * (rng() % 4));
        const uint8_t reg = rng() % 3 ? 6 : 1;  // ESI or ECX
        const uint8_t disp = code32 ? uint8_t(rng()) : uint8_t(4 * (rng() % 32));
        size(bytes);
        b.insert(b.end(), {0x0F, op2, uint8_t((code32 ? 0x43 : 0x47) | (reg << 3)), disp});
        switch (rng() % 4) {
            case 0: b.insert(b.end(), {0x83, 0xD2, 0x00}); break;  // adc dx,0
            case 1: b.insert(b.end(), {0x0F, 0x92, 0xC0}); break;  // setc al
            case 2: b.insert(b.end(), {0x9C, 0x58}); break;        // pushf ; pop ax
            default: break;
        }
    }
    b.insert(b.end(), {0x01, 0xC2});  // add dx,ax
    return b;
}

// Random loops of those forms on every mode and timing set-up, slices of
// 1-6 and of 300 cycles, with negative, large and (in the 32-bit modes)
// page-crossing bit offsets.
TEST(DynarecForms, BitTestsOfMemoryByARegisterMatchTheInterpreter) {
    for (const ModeCase& mc : kModes) {
        for (Timing timing : kTimings) {
            for (uint32_t seed = 1; seed <= 4; ++seed) {
                SCOPED_TRACE(testing::Message() << mc.what << ", loop " << int(timing) << ", seed " << seed);
                std::mt19937 rng(seed * 104729 + uint32_t(timing) * 37 + uint32_t(mc.mode) * 5 + mc.v86);
                const bool code32 = Is32(mc.mode);
                const int family = timing == Timing::kBasic ? 4 : FamilyOf(timing);
                Twin t(mc.mode, family, timing);
                // In 32-bit code the moved dwords stay between 30000h and
                // 5FFFFh (EBX 40100h), below and above the ModRM address.
                const uint32_t esi = code32 ? uint32_t(-int32_t(0x60000 + rng() % 0x10000)) : uint32_t(rng());
                const uint32_t edi = code32 ? 0x9000 + rng() % 0x1000 : uint32_t(rng());
                const uint32_t ecx = code32 ? uint32_t(int32_t(rng() % 0xE0000) - 0x70000) : uint32_t(rng());
                t.Each([&](InterpMachine& m) {
                    if (mc.v86) m.SetV86Mode(3);
                    m.cpu.regs[5] = 16;  // passes
                    m.cpu.regs[6] = esi;
                    m.cpu.regs[7] = edi;
                    m.cpu.regs[1] = ecx;
                });
                t.Place(Looped(BitMemoryBody(code32, rng)));
                if (seed & 1)
                    t.RunAndCompare(3000, 6);
                else
                    t.RunAndCompare(200, 300);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_EQ(t.b.cpu.regs[5] & 0xFFFF, 0u) << "the loop ran to its end";
                EXPECT_GT(t.a.cpu.compiled_instructions_run, 100u);
            }
        }
    }
}

// Paged 32-bit code: a BTS whose moved address walks from the ModRM
// address's page onto a missing one faults there alike (CR2 the moved
// address), with the instructions before it done, on every timing set-up
// and in slices of 1-6 and of 300 cycles.
TEST(DynarecForms, ABitTestFaultsAtTheMovedAddress) {
    for (Timing timing : kTimings) {
        for (uint32_t slices : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", slices of up to " << slices);
            Twin t(Mode::kPaged32, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            t.Each([](InterpMachine& m) {
                const uint32_t pte = 0x51000;  // not present
                std::memcpy(m.Ram() + 0x181000 + 0x51 * 4, &pte, 4);
                m.cpu.FlushTlb();
                m.cpu.regs[3] = 0x50010;       // EBX
                m.cpu.regs[6] = 0;             // ESI
                m.cpu.regs[7] = 0x30 * 8 + 5;  // EDI: 30h bytes and 5 bits a pass
                m.cpu.regs[5] = 200;           // passes
            });
            // loop: mov eax,11111111h ; bts [ebx],esi ; add esi,edi ; inc edx ; dec ebp ; jnz loop ; hlt
            t.Place(Looped({0xB8, 0x11, 0x11, 0x11, 0x11, 0x0F, 0xAB, 0x33, 0x01, 0xFE, 0x42}));
            t.RunAndCompare(slices == 6 ? 4000 : 100, slices);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_EQ(t.a.cpu.cr2 & ~0xFFFu, 0x51000u) << "the fault at the moved address";
            EXPECT_EQ(t.a.cpu.regs[0], 0x11111111u);
            EXPECT_GT(t.a.cpu.regs[2] - 0x9E3779B9u, 80u) << "the passes before the missing page ran";
            EXPECT_GT(t.a.cpu.compiled_instructions_run, 300u);
        }
    }
}

// Real mode: BTC [X],SI (DS = CS) whose moved address is the ModRM byte of the
// block's next instruction (X itself lies outside the block) turns it from
// ADD DX,imm into ADD BX,imm and back every pass; the block is left after
// the write and the instruction runs as written, on every timing set-up.
TEST(DynarecForms, ABitTestIntoTheBlocksOwnBytesLeavesItAfterTheWrite) {
    for (Timing timing : kTimings) {
        for (uint32_t slices : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", slices of up to " << slices);
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            const uint16_t start = uint16_t(t.a.cpu.eip);
            const uint16_t moved_to = uint16_t(start + 6);  // the ADD's ModRM byte
            const uint16_t x = uint16_t(moved_to - 0x800);
            t.Each([](InterpMachine& m) {
                m.cpu.LoadRealModeSegment(SEG_DS, uint16_t(m.cpu.seg[SEG_CS].selector));
                m.cpu.regs[6] = 0x4000;  // SI: 400h words on, bit 0
                m.cpu.regs[5] = 40;
                m.cpu.regs[2] = 0;
            });
            // loop: btc [x],si ; add dx,1234h ; dec bp ; jnz loop ; hlt
            t.Place(Looped({0x0F, 0xBB, 0x36, uint8_t(x), uint8_t(x >> 8), 0x81, 0xC2, 0x34, 0x12}));
            t.RunAndCompare(slices == 6 ? 4000 : 100, slices);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_EQ(t.a.cpu.regs[2] & 0xFFFF, uint32_t(20 * 0x1234) & 0xFFFF) << "DX on every other pass";
            EXPECT_EQ(t.a.cpu.regs[3] & 0xFFFF, uint32_t(0x100 + 20 * 0x1234) & 0xFFFF) << "BX on the others";
        }
    }
}

// A shift or rotate of [BX+d8] / [EBX+d8] (any width, any of the eight
// operations, by 1, by an immediate or by CL) with counts at the edges (0,
// 1, the widths, 31, 32 and past them), the operand now and then set
// first, the flags read back by ADC, SETcc or PUSHF after it.
void MemoryShiftForm(FormLoop& l) {
    static const uint8_t kCounts[] = {0, 1, 2, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 0xFF};
    const unsigned width = l.Pick(3) ? (l.Pick(2) ? 4 : 2) : 1;
    const uint8_t disp = uint8_t(4 * l.Pick(16));
    const uint8_t op = uint8_t(l.Pick(8));
    if (l.Pick(3) == 0) {  // mov [bx+d8],value
        if (width > 1) l.Size(width);
        l.Add({uint8_t(width == 1 ? 0xC6 : 0xC7)});
        MemoryOperand(l, 0, disp);
        const uint32_t v = l.Pick(2) ? uint32_t(l.rng()) : (l.Pick(2) ? 0x80000000u >> (32 - 8 * width) : 0);
        for (unsigned i = 0; i < width; ++i) l.body.push_back(uint8_t(v >> (8 * i)));
    }
    const unsigned by = l.Pick(3);                                             // 0 by 1, 1 by an immediate, 2 by CL
    if (by == 2 && l.Pick(2)) l.Add({0xB1, kCounts[l.Pick(sizeof kCounts)]});  // mov cl,count
    l.SegmentPrefix(true);
    if (width > 1) l.Size(width);
    l.body.push_back(uint8_t((by == 0 ? 0xD0 : by == 1 ? 0xC0 : 0xD2) | (width > 1)));
    MemoryOperand(l, op, disp);
    if (by == 1) l.body.push_back(kCounts[l.Pick(sizeof kCounts)]);
    switch (l.Pick(4)) {
        case 0: l.Add({0x83, 0xD2, 0x00}); break;                        // adc dx,0
        case 1: l.Add({0x0F, uint8_t(0x90 + l.Pick(16)), 0xC2}); break;  // setcc dl
        case 2: l.Add({0x9C, 0x58}); break;                              // pushf ; pop ax
        default: break;
    }
}

TEST(DynarecForms, ShiftsAndRotatesOfMemoryMatchTheInterpreter) { CompareFormLoops(MemoryShiftForm, 9); }

// Paged 32-bit code, EBX from 50FE0h up by 1 a pass: ROL dword [EBX] and
// SHR word [EBX+1] come to straddle the end of page 50h, SAR byte
// [EBX+16h] (from the tenth pass) and then RCR byte [EBX+1] to lie past it,
// within page 51h: present, read-only (with CR0.WP, so only the write faults on a 486
// or later) or missing. The twins keep in step on every run loop in slices
// of 1-6 and of 300 cycles, and the faults land on page 51h.
TEST(DynarecForms, ShiftsOfMemoryAcrossAPageEndMatchTheInterpreter) {
    struct PageEndCase {
        const char* what;
        uint32_t next_pte;
        bool faults_on_486;
    };
    const PageEndCase cases[] = {{"into a present page", 0x51007, false},
                                 {"into a read-only page", 0x51005, true},
                                 {"into a missing page", 0x51006, true}};
    for (const PageEndCase& c : cases) {
        for (Timing timing : kTimings) {
            for (uint32_t slices : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing) << ", slices " << slices);
                const int family = timing == Timing::kBasic ? 4 : FamilyOf(timing);
                Twin t(Mode::kPaged32, family, timing);
                t.Each([&](InterpMachine& m) {
                    InstallFaultHandler(m);
                    std::memcpy(m.Ram() + 0x181000 + 0x51 * 4, &c.next_pte, 4);
                    m.cpu.WriteCr0(m.cpu.cr0 | CR0_WP);
                    m.cpu.FlushTlb();
                    m.cpu.regs[3] = 0x50FE0;
                    m.cpu.regs[5] = 40;
                });
                // loop: rol dword [ebx],3 ; shr word [ebx+1],1 ; rcr byte [ebx+1],1 ;
                //       sar byte [ebx+16h],5 ; inc ebx ; dec ebp ; jnz loop ; hlt
                t.Place(
                    Looped({0xC1, 0x03, 0x03, 0x66, 0xD1, 0x6B, 0x01, 0xD0, 0x5B, 0x01, 0xC0, 0x7B, 0x16, 0x05, 0x43}));
                t.RunAndCompare(slices == 6 ? 4000 : 200, slices);
                ASSERT_FALSE(HasFatalFailure());
                ASSERT_TRUE(t.b.cpu.halted);
                if (c.faults_on_486 && (family >= 4 || c.next_pte == 0x51006))
                    EXPECT_EQ(t.a.cpu.cr2, 0x51000u) << "the fault on the next page";
                else
                    EXPECT_EQ(t.a.cpu.regs[5], 0u) << "the loop ran to its end";
                EXPECT_GT(t.a.cpu.compiled_instructions_run, 50u) << "nine passes or more compiled";
            }
        }
    }
}

// 16-bit addressing: [BX+d8] past FFFFh wraps to the segment's start, and
// those shifts run in line there as elsewhere, in real mode and 16-bit
// protected mode on every run loop; in real mode a word at FFFFh faults
// (#GP, whose handler halts) as the interpreter's does.
TEST(DynarecForms, ShiftsOfMemoryWrapWithinTheSegment) {
    struct WrapCase {
        const char* what;
        Mode mode;
        uint8_t word_disp;  // SHR word [BX+d8]'s, BX FFF0h
    };
    const WrapCase cases[] = {{"real, wrapping", Mode::kReal, 0x20},
                              {"16-bit protected, wrapping", Mode::kProtected16, 0x20},
                              {"real, a word at FFFFh", Mode::kReal, 0x0F}};
    for (const WrapCase& c : cases) {
        for (Timing timing : kTimings) {
            SCOPED_TRACE(testing::Message() << c.what << ", loop " << int(timing));
            Twin t(c.mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            if (c.mode == Mode::kReal) RealHandler(t, 13, {0xF4});
            t.Each([](InterpMachine& m) {
                m.cpu.regs[3] = 0xFFF0;  // BX
                m.cpu.regs[5] = 100;
            });
            // loop: rol byte [bx+31h],3 ; rcl word [bx+40h],1 ; adc dx,0 ;
            //       shr word [bx+d8],1 ; dec bp ; jnz loop ; hlt
            t.Place(Looped({0xC0, 0x47, 0x31, 0x03, 0xD1, 0x57, 0x40, 0x83, 0xD2, 0x00, 0xD1, 0x6F, c.word_disp}));
            t.RunAndCompare(300, 300);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            if (c.word_disp == 0x0F)
                EXPECT_EQ(t.a.cpu.regs[5], 100u) << "the first pass faulted";
            else
                EXPECT_GT(t.a.cpu.compiled_instructions_run, 400u);
        }
    }
}

// Real mode: ROL byte [X],4 (DS = CS) on the ModRM byte of the block's next
// instruction turns ADD DX,1234h (C2h) into SUB word [SI],1234h (2Ch) and
// back every pass; the block is left after the write and the instruction
// runs as written, on every timing set-up.
TEST(DynarecForms, AShiftIntoTheBlocksOwnBytesLeavesItAfterTheWrite) {
    for (Timing timing : kTimings) {
        for (uint32_t slices : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", slices of up to " << slices);
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            const uint16_t modrm = uint16_t(t.a.cpu.eip + 6);  // the ADD's ModRM byte
            t.Each([](InterpMachine& m) {
                m.cpu.LoadRealModeSegment(SEG_DS, uint16_t(m.cpu.seg[SEG_CS].selector));
                m.cpu.regs[6] = 0x4000;
                m.cpu.regs[5] = 200;
                m.cpu.regs[2] = 0;
            });
            // loop: rol byte [modrm],4 ; add dx,1234h ; dec bp ; jnz loop ; hlt
            t.Place(Looped({0xC0, 0x06, uint8_t(modrm), uint8_t(modrm >> 8), 0x04, 0x81, 0xC2, 0x34, 0x12}));
            const uint16_t word_before = t.a.Peek16(t.a.cpu.seg[SEG_DS].base + 0x4000);
            t.RunAndCompare(slices == 6 ? 8000 : 200, slices);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_EQ(t.a.cpu.regs[2] & 0xFFFF, uint32_t(100 * 0x1234) & 0xFFFF) << "DX on every other pass";
            EXPECT_EQ(t.a.Peek16(t.a.cpu.seg[SEG_DS].base + 0x4000), uint16_t(word_before - 100 * 0x1234))
                << "the word at SI on the others";
        }
    }
}

}  // namespace
