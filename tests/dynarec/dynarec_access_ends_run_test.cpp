// A 486 timed run may end at a memory access or a PUSH or POP, as compiled
// C code has them before a form the run cannot hold (a segment push or
// pop, DAA): the access's waits are added where the run settles, and
// what follows the run checks them against the limit, as each instruction
// charged alone does. These loops end runs so on each 486 model's three
// loops and on the 386SX-20 (whose bus loop has no such runs), in real mode
// with BP frames, flat 32-bit and with paging on, in slices of 1-6 and of
// up to 300 cycles, compiled and interpreted (dynarec_twin.h).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "dynarec_twin.h"

namespace {

// DAA: a form no run holds (its routine's), before which the run ends.
constexpr uint8_t kNoRunForm = 0x27;

struct Model {
    const char* name;
    const ModelBusTiming* bus;
    uint32_t core_hz, bus_hz;
    bool sx386;
};

const Model kModels[] = {
    {"486SX-33", &kBusTiming486Dx2, 33000000, 33000000, false},
    {"486DX2-66", &kBusTiming486Dx2, 66000000, 33000000, false},
    {"486DX4-100", &kBusTiming486Dx4, 100000000, 33000000, false},
    {"386SX-20", nullptr, 0, 0, true},
};

void UseModel(Twin& t, const Model& model) {
    if (model.sx386) {
        Use386Sx(t);
        return;
    }
    t.Each([&](InterpMachine& m) {
        m.cpu.timing->ConfigureBusTiming(m.cpu, model.bus, model.bus->memory, 32, model.core_hz, model.bus_hz);
        m.context.recheck = 0;
    });
}

// The loop's code, 16-bit or 32-bit by the mode it runs in.
struct Code {
    bool wide = false;
    Bytes bytes;
    void Put(const Bytes& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
    // A form of opcode op with register reg and the frame's local at
    // disp from (E)BP.
    void Local(uint8_t op, uint8_t reg, int8_t disp) {
        Put({op, uint8_t((wide ? 0x45 : 0x46) | reg << 3), uint8_t(disp)});
    }
    // MOV r16/32, imm
    void MoveImmediate(uint8_t reg, uint32_t value) {
        bytes.push_back(uint8_t(0xB8 + reg));
        for (int k = 0; k < (wide ? 4 : 2); ++k) bytes.push_back(uint8_t(value >> (8 * k)));
    }
    // dec (e)cx ; jnz 0 ; hlt
    void Close() {
        Put({0x49, 0x75});
        bytes.push_back(uint8_t(-int(bytes.size() + 1)));
        bytes.push_back(0xF4);
    }
};

// Where the loop's stack lies, and what else the shape needs.
enum class Place {
    kApart,       // its own, away from code and data
    kMisaligned,  // at an odd SP
    kWrapping,    // real mode: SP 4, the pushes wrap at 0 into the segment's top
    kOwnBytes,    // the access that ends the run writes into the block's own NOPs
    kFaulting,    // the access that ends the run faults after some passes
};

struct Shape {
    const char* what;
    Place place;
    bool real_only, paged_only;
    void (*build)(Code& c);
};

// push bp ; mov bp,sp ; push si ; push di ; push es ; add ax,cx ;
// mov [bp-8],ax ; pop es ; pop di ; pop si ; pop bp -- a frame's pushes
// before a segment push, a store before its pop.
void FramePushes(Code& c) {
    c.Put({0x55, 0x89, 0xE5, 0x56, 0x57, 0x06, 0x01, 0xC8});
    c.Local(0x89, 0, -8);
    c.Put({0x07, 0x5F, 0x5E, 0x5D});
    c.Close();
}

// push bp ; mov bp,sp ; mov dx,80h ; add [bp-2],cx ; mov ax,[bp-2] ;
// daa ; add [bp-4],ax ; push es ; pop es ; xor ax,[bp-4] ; pop bp -- an
// ALU form into a local, a load, then another ALU form into a local and a
// read of it, each last before a form no run holds.
void LocalsBeforeForms(Code& c) {
    c.Put({0x55, 0x89, 0xE5});
    c.MoveImmediate(2, 0x80);
    c.Local(0x01, 1, -2);
    c.Local(0x8B, 0, -2);
    c.Put({kNoRunForm});
    c.Local(0x01, 0, -4);
    c.Put({0x06, 0x07});
    c.Local(0x33, 0, -4);
    c.Put({0x5D});
    c.Close();
}

// push ax ; push bx ; push si ; daa ; pop si ; pop bx ; inc ax ;
// pop di ; daa -- pushes, and a pop, each chain last before DAA.
void PushesBeforeApart(Code& c) {
    c.Put({0x50, 0x53, 0x56, kNoRunForm, 0x5E, 0x5B, 0x40, 0x5F, kNoRunForm});
    c.Close();
}

// inc si ; push ax ; daa ; mov al,90h ; nop x4 ; pop si -- the push
// lands on the NOPs (AX 9090h).
void PushOntoItsOwnBytes(Code& c) {
    c.Put({0x46, 0x50, kNoRunForm, 0xB0, 0x90, 0x90, 0x90, 0x90, 0x90, 0x5E});
    c.Close();
}

// inc si ; mov [di],ax ; daa ; mov al,90h ; nop x4 -- the store lands
// on the NOPs (AX 9090h, DI their offset).
void StoreOntoItsOwnBytes(Code& c) {
    c.Put({0x46, 0x89, uint8_t(c.wide ? 0x07 : 0x05), kNoRunForm, 0xB0, 0x90, 0x90, 0x90, 0x90, 0x90});
    c.Close();
}

// add ax,cx ; mov ax,[bx] ; daa ; inc bx ; add bx,0FFFh -- the load
// last in its run walks by 1000h a pass onto a missing page (paging on) or
// past the segment's end (real mode: BX FFC0h, the word at FFFFh).
void LoadIntoAFault(Code& c) {
    c.Put({0x01, 0xC8, 0x8B, uint8_t(c.wide ? 0x03 : 0x07), kNoRunForm, 0x43});
    c.Put(c.wide ? Bytes{0x81, 0xC3, 0xFF, 0x0F, 0, 0} : Bytes{0x90, 0x90, 0x90, 0x90});
    c.Close();
}

// add ax,cx ; push eax ; daa -- the push walks down a slot a pass onto
// a missing page.
void PushIntoAFault(Code& c) {
    c.Put({0x01, 0xC8, 0x50, kNoRunForm});
    c.Close();
}

const Shape kShapes[] = {
    {"a frame's pushes before a segment push", Place::kApart, false, false, FramePushes},
    {"a frame's pushes on a misaligned stack", Place::kMisaligned, false, false, FramePushes},
    {"a frame's pushes wrapping SP at 0", Place::kWrapping, true, false, FramePushes},
    {"locals before DAA and a segment push", Place::kApart, false, false, LocalsBeforeForms},
    {"pushes and a pop before DAA", Place::kApart, false, false, PushesBeforeApart},
    {"pushes and a pop wrapping SP at 0", Place::kWrapping, true, false, PushesBeforeApart},
    {"a push into the block's own bytes last", Place::kOwnBytes, false, false, PushOntoItsOwnBytes},
    {"a store into the block's own bytes last", Place::kOwnBytes, false, false, StoreOntoItsOwnBytes},
    {"a load last faulting past the segment's end", Place::kFaulting, true, false, LoadIntoAFault},
    {"a load last faulting on a missing page", Place::kFaulting, false, true, LoadIntoAFault},
    {"a push last faulting on a missing page", Place::kFaulting, false, true, PushIntoAFault},
};

// Prepares the twins for the shape in mode; the code is placed at CS:EIP.
void PrepareShape(Twin& t, const Shape& shape, Mode mode, const Code& code) {
    const uint32_t start = t.CodeAddress();
    t.Place(code.bytes);
    // (The NOPs: after DAA and MOV AL.)
    const uint32_t nops =
        start + uint32_t(std::find(code.bytes.begin(), code.bytes.end(), kNoRunForm) - code.bytes.begin()) + 3;
    t.Each([&](InterpMachine& m) {
        Cpu& c = m.cpu;
        // (The segment pops' descriptors, the faults' gates.)
        if (mode != Mode::kReal) InstallFaultHandler(m);
        c.regs[1] = 150;
        if (mode == Mode::kReal) {
            c.LoadRealModeSegment(SEG_SS, 0x3000);
            c.regs[4] = 0x0FF0;
            c.regs[5] = 0x0F00;
        } else {
            c.regs[4] = 0x38000;
            c.regs[5] = 0x37F00;
        }
        switch (shape.place) {
            case Place::kApart: break;
            case Place::kMisaligned: c.regs[4] |= 1; break;
            case Place::kWrapping: c.regs[4] = 4; break;
            case Place::kOwnBytes:
                c.regs[0] = 0x90909090;
                if (mode == Mode::kReal) {
                    c.LoadRealModeSegment(SEG_SS, c.seg[SEG_CS].selector);
                    c.LoadRealModeSegment(SEG_DS, c.seg[SEG_CS].selector);
                }
                // The push's slot, the store's operand: the NOPs.
                c.regs[4] = nops - c.seg[SEG_SS].base + (Is32(mode) ? 4 : 2);
                c.regs[7] = nops - c.seg[SEG_DS].base;
                break;
            case Place::kFaulting:
                if (mode == Mode::kReal) {
                    // #GP's handler: hlt.
                    m.Poke(0x600, {0xF4});
                    const uint32_t vector = 0x600;
                    std::memcpy(m.Ram() + 13 * 4, &vector, 4);
                    c.regs[3] = 0xFFC0;
                } else {
                    // Linear 6E000h not present, reached after some passes.
                    const uint32_t pte = 0x6E000 | 6;
                    std::memcpy(m.Ram() + 0x181000 + (0x6E000 >> 12) * 4, &pte, 4);
                    c.FlushTlb();
                    c.regs[3] = 0x4E000;
                    // (The push's: its handler's frame faults as well, and
                    // the processor shuts down.)
                    c.regs[4] = 0x6F000 + 4 * 40;
                }
                break;
        }
    });
}

TEST(DynarecAccessEndsRun, RunsEndingInAnAccessMatchTheInterpreterOnEveryModel) {
    for (const Shape& shape : kShapes) {
        uint64_t ends = 0;
        for (const Mode mode : {Mode::kReal, Mode::kFlat32, Mode::kPaged32}) {
            if ((shape.real_only && mode != Mode::kReal) || (shape.paged_only && mode != Mode::kPaged32)) continue;
            for (const Model& model : kModels) {
                for (const Timing timing : {Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached}) {
                    if (model.sx386 && timing != Timing::kCycles486) continue;
                    const Timing loop = model.sx386 ? Timing::kBus386 : timing;
                    for (const uint32_t slice : {6u, 300u}) {
                        SCOPED_TRACE(testing::Message() << shape.what << ", mode " << int(mode) << ", " << model.name
                                                        << ", loop " << int(loop) << ", slices up to " << slice);
                        Twin t(mode, FamilyOf(loop), loop);
                        UseModel(t, model);
                        Code code;
                        code.wide = Is32(mode);
                        shape.build(code);
                        PrepareShape(t, shape, mode, code);
                        t.RunAndCompare(slice == 6 ? 5000 : 500, slice);
                        ASSERT_FALSE(HasFatalFailure());
                        EXPECT_TRUE(t.b.cpu.halted || t.b.cpu.shutdown) << "ran to the loop's HLT or the fault's";
                        EXPECT_GT(t.a.cpu.dynarec->block_instructions, 100u) << "the loop ran compiled";
                        ends += t.a.cpu.dynarec->timed_run_access_ends;
                    }
                }
            }
        }
        EXPECT_GT(ends, 0u) << shape.what << ": no run ended in an access";
    }
}

// An interrupt raised between any two slices finds a run that ends in an
// access charged as the interpreter charges it (its handler, INC BP ;
// IRET, pushes onto the frame's stack).
TEST(DynarecAccessEndsRun, InterruptsBetweenSlicesFindTheInterpretersState) {
    constexpr uint8_t kVector = 0x1E;
    for (const Shape* shape : {&kShapes[0], &kShapes[3], &kShapes[4]}) {
        for (const Mode mode : {Mode::kReal, Mode::kFlat32}) {
            for (const Model* model : {&kModels[1], &kModels[3]}) {
                for (const uint32_t slice : {5u, 300u}) {
                    const Timing loop = model->sx386 ? Timing::kBus386 : Timing::kFull486Cached;
                    SCOPED_TRACE(testing::Message() << shape->what << ", mode " << int(mode) << ", " << model->name
                                                    << ", slices up to " << slice);
                    Twin t(mode, FamilyOf(loop), loop);
                    UseModel(t, *model);
                    Code code;
                    code.wide = Is32(mode);
                    shape->build(code);
                    PrepareShape(t, *shape, mode, code);
                    CountingInterruptHandler(t, Is32(mode), kVector);
                    t.Each([](InterpMachine& m) { m.cpu.eflags |= EFLAGS_IF; });
                    RunTakingInterrupts(t, slice, kVector);
                    ASSERT_FALSE(HasFatalFailure());
                    EXPECT_TRUE(t.b.cpu.halted) << "ran to the loop's HLT";
                }
            }
        }
    }
}

}  // namespace
