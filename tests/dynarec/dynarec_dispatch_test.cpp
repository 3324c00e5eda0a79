// The block decoder asks the translator the instruction property table
// names for each opcode: no other translator takes a form the table gives
// to another, the named one takes its opcodes, compiled blocks record and
// emit what took each instruction, and the lengths the block decoder
// measures are the whole-instruction decoder's.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

#include "cpu/dynarec/dynarec.h"
#include "cpu/instruction_decoder.h"
#include "dynarec_twin.h"

namespace {

using B = BlockTranslator;

// The three block-decoder routines a column can name (the own, arithmetic,
// segment and single string forms share one decoder).
enum Decoder { kNoDecoder, kStackDecoder, kOwnDecoder, kControlDecoder };

Decoder DecoderOf(B t) {
    switch (t) {
        case B::kStackForm: return kStackDecoder;
        case B::kOwnForm:
        case B::kArithForm:
        case B::kSegmentForm:
        case B::kStringForm: return kOwnDecoder;
        case B::kControlForm: return kControlDecoder;
        default: return kNoDecoder;
    }
}

struct Form {
    bool two_byte;
    uint8_t op;
    std::vector<uint8_t> bytes;  // 15 bytes: the form, then filler
};

// Every opcode of the table (prefixes aside), with every ModRM reg field in
// a register and a [bx+disp8] / [edi+disp8] memory form where it has one.
// The bytes after the opcode keep an ENTER's nesting level 0.
std::vector<Form> EveryForm(const InstructionPropertyTable& table) {
    std::vector<Form> forms;
    for (unsigned i = 0; i < 512; ++i) {
        const bool two = i >= 256;
        const uint8_t op = uint8_t(i);
        if (!two && (table[i].prefix || op == 0x0F)) continue;
        std::vector<std::vector<uint8_t>> tails;
        if (table[i].modrm) {
            for (unsigned reg = 0; reg < 8; ++reg) {
                tails.push_back({uint8_t(0xC1 | (reg << 3))});
                tails.push_back({uint8_t(0x47 | (reg << 3)), 0x10});
            }
        } else {
            tails.push_back({});
        }
        for (const auto& tail : tails) {
            Form f{two, op, {}};
            if (two) f.bytes.push_back(0x0F);
            f.bytes.push_back(op);
            f.bytes.insert(f.bytes.end(), tail.begin(), tail.end());
            for (uint8_t fill : {0x20, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})
                f.bytes.push_back(fill);
            f.bytes.resize(15);
            forms.push_back(f);
        }
    }
    return forms;
}

void EnterMode(InterpMachine& m, bool code32) {
    m.cpu.Reset();
    m.cpu.SyncMemoryMap();
    m.SetRealMode(0x1000, 0x0100);
    if (code32) {
        m.SetProtectedMode(true);
        m.cpu.seg[SEG_CS].attributes |= SEGA_BIG;
        m.cpu.OnCodeSegmentChanged();
    }
}

uint32_t DecodedLength(Cpu& cpu, const std::vector<uint8_t>& bytes, bool code32) {
    cpu.decode_source = bytes.data();
    cpu.decode_source_length = uint32_t(bytes.size());
    cpu.decode_source_position = 0;
    DecodedInstruction d;
    const bool ok = InstructionDecoder::Decode(cpu, d, 0x100, code32);
    cpu.decode_source = nullptr;
    return ok ? d.next_address - 0x100 : 0;
}

// Each block-decoder routine asked for every form, whatever the table says:
// one that takes a form is the one its opcode's column names (an own form's
// CALL or JMP through r/m goes on as a control form), and the named one
// takes each of its opcodes in some form and mode.
TEST(BlockDispatch, OnlyTheTranslatorTheTableNamesTakesAForm) {
    int taken = 0;
    for (int family : {3, 4, 5}) {
        InterpMachine m(family);
        const InstructionPropertyTable& table =
            kInstructionProperties[unsigned(ProcessorClassOf(m.cpu.is486, m.cpu.model_has_pentium))];
        std::vector<bool> named_took(512, false);
        for (bool code32 : {false, true}) {
            EnterMode(m, code32);
            for (const Form& f : EveryForm(table)) {
                const unsigned index = (f.two_byte ? 256u : 0u) + f.op;
                const B column = table[index].translator;
                for (B ask : {B::kStackForm, B::kOwnForm, B::kControlForm}) {
                    DecodeCacheEntry e;
                    B path = B::kEndsBlock;
                    if (!DecodeBlockForm(m.cpu, f.bytes.data(), 15, 0x100, ask, e, &path) || path == B::kInterpreted)
                        continue;
                    ++taken;
                    SCOPED_TRACE(testing::Message() << "family " << family << (code32 ? " 32-bit" : " 16-bit")
                                                    << " bytes " << testing::PrintToString(f.bytes));
                    EXPECT_EQ(DecoderOf(ask), DecoderOf(column)) << "asked " << int(ask) << ", column " << int(column);
                    EXPECT_TRUE(path == ask || path == B::kControlForm) << int(path);
                    EXPECT_EQ(e.length, DecodedLength(m.cpu, f.bytes, code32));
                    if (DecoderOf(ask) == DecoderOf(column)) named_took[index] = true;
                }
            }
        }
        for (unsigned i = 0; i < 512; ++i) {
            if (DecoderOf(table[i].translator) == kNoDecoder) continue;
            // The x87 forms and WAIT are the own forms' only with a unit.
            if (!m.cpu.fpu && ((i >= 0xD8 && i <= 0xDF && i != 0xDA) || i == 0x9B)) continue;
            EXPECT_TRUE(named_took[i]) << "family " << family << " opcode " << std::hex << (i >= 256 ? "0F " : "")
                                       << (i & 0xFF) << ": its translator took no form of it";
        }
    }
    EXPECT_GT(taken, 3000);
}

// Random bytes after random prefixes, decoded as a block decodes them (the
// column's translator, else the interpreter inside the block): the entry's
// length is the whole-instruction decoder's.
TEST(BlockDispatch, BlockDecoderLengthsMatchTheInstructionDecoder) {
    std::mt19937 rng(65);
    const uint8_t kPrefixes[] = {0x26, 0x2E, 0x36, 0x3E, 0x64, 0x65, 0x66, 0x67, 0xF0, 0xF2, 0xF3, 0x0F};
    int translated = 0;
    for (int family : {3, 4, 5}) {
        InterpMachine m(family);
        const InstructionPropertyTable& table =
            kInstructionProperties[unsigned(ProcessorClassOf(m.cpu.is486, m.cpu.model_has_pentium))];
        for (int i = 0; i < 6000; ++i) {
            const bool code32 = (i & 1) != 0;
            EnterMode(m, code32);
            std::vector<uint8_t> bytes(15);
            for (uint8_t& b : bytes) b = uint8_t(rng());
            for (unsigned n = 0, prefixes = rng() % 5; n < prefixes; ++n)
                bytes[n] = kPrefixes[rng() % sizeof kPrefixes];
            // The column as the block decoder finds it: past the prefixes.
            unsigned k = 0;
            while (k < 7 && table[bytes[k]].prefix) ++k;
            const B column = bytes[k] == 0x0F ? table[256u + bytes[k + 1]].translator : table[bytes[k]].translator;
            DecodeCacheEntry e;
            B path = B::kEndsBlock;
            if (!DecodeBlockForm(m.cpu, bytes.data(), 15, 0x100, column, e, &path)) continue;
            SCOPED_TRACE(testing::Message() << "family " << family << " bytes " << testing::PrintToString(bytes));
            EXPECT_EQ(e.length, DecodedLength(m.cpu, bytes, code32));
            if (path != B::kInterpreted) ++translated;
        }
    }
    EXPECT_GT(translated, 1500);
}

const DynarecBlock* CompiledBlockAt(const Dynarec& d, uint32_t linear) {
    for (uint32_t i = 0; i < d.block_count; ++i)
        if (d.blocks[i].status == Dynarec::kCompiled && d.blocks[i].linear == linear) return &d.blocks[i];
    return nullptr;
}

// One-instruction blocks (the form, then HLT) of every opcode and reg
// field on every class, compiled and run against the interpreter three
// times (the third run finds the decoded-instruction cache's entries): the
// first entry of the block made at the form records the translator that
// took it, which is what the block decoder answers for the table's column
// (the cache's entry for the cached forms), and the compiled block leaves
// what the interpreter leaves.
TEST(BlockDispatch, CompiledBlocksTakeEveryOpcodeByItsColumn) {
    int checked = 0;
    for (int family : {3, 4, 5}) {
        const Timing timing = family == 5 ? Timing::kPentium : family == 4 ? Timing::kFull486 : Timing::kBus386;
        const InstructionPropertyTable& table =
            kInstructionProperties[unsigned(ProcessorClassOf(family >= 4, family >= 5))];
        // One pair of machines runs the forms one after another, each at a
        // place of its own, until a form leaves real mode, moves the code or
        // shuts down; then a fresh pair takes over.
        std::unique_ptr<Twin> t;
        uint32_t ip = 0, sp = 0, slot = 0;
        for (const Form& f : EveryForm(table)) {
            // Reg fields 0, 2 and 6 in a register and a memory form are enough here.
            const unsigned index = (f.two_byte ? 256u : 0u) + f.op;
            const unsigned reg = (f.bytes[f.two_byte ? 2 : 1] >> 3) & 7;
            if (table[index].modrm && reg != 0 && reg != 2 && reg != 6) continue;
            SCOPED_TRACE(testing::Message() << "family " << family << " bytes " << testing::PrintToString(f.bytes));
            if (!t || slot == 384) {
                t = std::make_unique<Twin>(Mode::kReal, family, timing);
                t->a.cpu.dynarec->min_instructions = 0;
                ip = t->a.cpu.eip;
                sp = t->a.cpu.regs[4];
                slot = 0;
                // Every interrupt and fault halts at CS:8000, so the code stays put.
                t->Each([&](InterpMachine& m) {
                    const uint16_t cs = m.cpu.seg[SEG_CS].selector;
                    for (uint32_t v = 0; v < 256; ++v) {
                        m.Poke16(4 * v, 0x8000);
                        m.Poke16(4 * v + 2, cs);
                    }
                    m.Poke(m.Linear(SEG_CS, 0x8000), {0xF4});
                });
            }
            const uint32_t at = ip + 32 * slot++;
            t->Each([&](InterpMachine& m) {
                m.cpu.eip = at;
                m.cpu.halted = 0;
            });
            const uint32_t length = DecodedLength(t->a.cpu, f.bytes, false);
            ASSERT_GT(length, 0u);
            // What the block decoder answers for the column, asked of the
            // machine that compiles, in the state it compiles in.
            const B column = table[index].translator;
            DecodeCacheEntry e;
            B expected = B::kCachedForm;
            if (column != B::kCachedForm) {
                ASSERT_TRUE(DecodeBlockForm(t->a.cpu, f.bytes.data(), 15, at, column, e, &expected));
            }
            Bytes code(f.bytes.begin(), f.bytes.begin() + length);
            code.push_back(0xF4);
            const uint32_t start = t->CodeAddress();
            const uint32_t cs_base = t->a.cpu.seg[SEG_CS].base;
            t->Place(code);
            bool wrecked = false;
            for (int pass = 0; pass < 3 && !wrecked; ++pass) {
                t->Each([&](InterpMachine& m) {
                    m.cpu.eip = at;
                    m.cpu.regs[4] = sp;
                    m.cpu.halted = 0;
                });
                t->RunAndCompare(3, 40, false);
                ASSERT_FALSE(HasFatalFailure()) << "pass " << pass;
                const Cpu& c = t->a.cpu;
                wrecked =
                    c.shutdown || c.mode != CPU_MODE_REAL || c.seg[SEG_CS].base != cs_base || c.cr0 != t->b.cpu.cr0;
            }
            const Dynarec& d = *t->a.cpu.dynarec;
            if (const DynarecBlock* b = CompiledBlockAt(d, start)) {
                ++checked;
                EXPECT_EQ(int(d.entry_paths[b->entry_first]), int(expected)) << "column " << int(column);
            } else {
                // Only a cached form waits for the cache's entry, and in the
                // Pentium and 486 loops a CALL for its routine's (which here
                // is what lies past the form, not run).
                EXPECT_TRUE(column == B::kCachedForm || (timing != Timing::kBus386 && !f.two_byte && f.op == 0xE8))
                    << int(column);
            }
            if (wrecked) t.reset();
        }
    }
    EXPECT_GT(checked, 1000);
}

// Descriptor tables for loads of SS in protected mode, the same in both
// machines: a GDT at 8000h whose 08h and 10h describe the stack segment
// the mode already has (10h not yet accessed), then the kinds SS refuses;
// an IDT at 9000h whose vector v runs "mov al,v ; hlt" at 1F000h + 4v.
struct StackTables {
    static constexpr uint32_t kGdt = 0x8000, kIdt = 0x9000, kHandlers = 0x1F000;
    static void Put(InterpMachine& m, uint32_t selector, uint32_t base, uint32_t limit, uint8_t access, uint8_t flags) {
        PutDescriptor(m, kGdt + selector, base, limit, access, flags);
    }
    static void Install(InterpMachine& m, Mode mode) {
        const bool flat = Is32(mode);
        const uint32_t base = flat ? 0 : 0x30000, limit = flat ? 0xFFFFF : 0xFFFF;
        const uint8_t flags = flat ? 0xC : 0x0;
        std::memset(m.Ram() + kGdt, 0, 0x100);
        Put(m, 0x08, base, limit, 0x93, flags);                                  // the stack
        Put(m, 0x10, base, limit, 0x92, flags);                                  // the same, not yet accessed
        Put(m, 0x18, base, limit, 0x91, flags);                                  // read-only
        Put(m, 0x20, base, limit, 0xF3, flags);                                  // DPL 3
        Put(m, 0x28, base, limit, 0x13, flags);                                  // not present
        Put(m, 0x30, base, limit, 0x9B, flags);                                  // code
        Put(m, 0x38, flat ? 0 : 0x10000, flat ? 0xFFFFF : 0xFFFF, 0x9B, flags);  // the code segment
        for (uint32_t v = 0; v < 32; ++v) {
            const uint32_t handler = kHandlers + 4 * v;
            const uint32_t offset = flat ? handler : handler - 0x10000;
            const uint8_t gate[8] = {uint8_t(offset),       uint8_t(offset >> 8), 0x38, 0, 0, 0x8E,
                                     uint8_t(offset >> 16), uint8_t(offset >> 24)};
            std::memcpy(m.Ram() + kIdt + 8 * v, gate, 8);
            m.Poke(handler, {0xB0, uint8_t(v), 0xF4});
        }
        Cpu& c = m.cpu;
        c.gdtr_base = kGdt;
        c.gdtr_limit = 0x3F;
        c.idtr_base = kIdt;
        c.idtr_limit = 0xFF;
    }
};

// Loads of SS by each form: MOV SS from a register (with an instruction in
// its shadow after it) and from memory, PUSH imm with POP SS, and LSS of the
// stack pointer it has, at the code's operand size. Memory operands lie at
// [(E)BX+disp8].
struct StackLoadMaker {
    std::mt19937& rng;
    bool code32;
    Bytes body;

    unsigned Pick(unsigned n) { return unsigned(rng() % n); }
    void Memory(unsigned reg, uint8_t disp) {
        body.push_back(uint8_t((code32 ? 0x43 : 0x47) | (reg << 3)));
        body.push_back(disp);
    }
    void Word(uint32_t v) { body.insert(body.end(), {uint8_t(v), uint8_t(v >> 8)}); }
    void Load(unsigned form, uint16_t selector) {
        const uint8_t disp = uint8_t(8 * Pick(8));
        switch (form) {
            case 0:  // mov ax,selector ; mov ss,ax ; inc dx
                if (code32) body.push_back(0x66);
                body.push_back(0xB8), Word(selector);
                body.insert(body.end(), {0x8E, 0xD0, 0x42});
                break;
            case 1:  // mov word [bx+disp],selector ; mov ss,[bx+disp] ; add ax,dx
                if (code32) body.push_back(0x66);
                body.push_back(0xC7), Memory(0, disp), Word(selector);
                body.push_back(0x8E), Memory(SEG_SS, disp);
                body.insert(body.end(), {0x01, 0xD0});
                break;
            case 2:  // push selector ; pop ss ; inc dx
                body.push_back(0x68), Word(selector);
                if (code32) Word(0);
                body.insert(body.end(), {0x17, 0x42});
                break;
            default:  // mov [bx+disp],(e)sp ; mov word [bx+disp+w],selector ; lss (e)sp,[bx+disp]
                body.push_back(0x89), Memory(4, disp);  // (E)SP
                if (code32) body.push_back(0x66);
                body.push_back(0xC7), Memory(0, uint8_t(disp + (code32 ? 4 : 2))), Word(selector);
                body.insert(body.end(), {0x0F, 0xB2}), Memory(4, disp);
                break;
        }
    }
};

// Random loads of SS that complete, in every mode and run loop, in slices
// of 1-6 and of up to 300 cycles: registers, segments, the interrupt shadow
// and cycles as the interpreter leaves them after every slice.
TEST(BlockDispatch, StackSegmentLoadsMatchTheInterpreterInEveryMode) {
    struct ModeCase {
        const char* what;
        Mode mode;
        bool v86;
    };
    const ModeCase modes[] = {{"real mode", Mode::kReal, false},
                              {"virtual-8086 mode", Mode::kReal, true},
                              {"16-bit protected mode", Mode::kProtected16, false},
                              {"paged 32-bit", Mode::kPaged32, false}};
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    uint64_t translated = 0;
    for (const ModeCase& mc : modes) {
        for (Timing timing : timings) {
            for (uint32_t seed = 1; seed <= 2; ++seed) {
                SCOPED_TRACE(testing::Message() << mc.what << ", loop " << int(timing) << ", seed " << seed);
                std::mt19937 rng(seed * 131 + uint32_t(timing) * 17 + uint32_t(mc.mode) * 3 + mc.v86);
                Twin t(mc.mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                const bool real = mc.mode == Mode::kReal;
                t.Each([&](InterpMachine& m) {
                    if (mc.v86) m.SetV86Mode(3);
                    if (!real) StackTables::Install(m, mc.mode);
                    if (!real) m.cpu.LoadSegmentProtected(SEG_SS, 0x08, nullptr);
                    m.cpu.regs[5] = 10;  // passes
                });
                StackLoadMaker maker{rng, Is32(mc.mode), {}};
                while (maker.body.size() < 100) {
                    const uint16_t selector = real ? uint16_t(0x3000 + maker.Pick(2)) : uint16_t(8 + 8 * maker.Pick(2));
                    maker.Load(maker.Pick(4), selector);
                    if (maker.Pick(3) == 0) maker.body.insert(maker.body.end(), {0x01, 0xC8});  // add ax,cx
                }
                // dec bp ; jnz start ; hlt (privileged in V86 mode: a fault ends it there)
                maker.body.push_back(0x4D);
                maker.body.push_back(0x75);
                maker.body.push_back(uint8_t(-int(maker.body.size() + 1)));
                maker.body.push_back(0xF4);
                t.Place(maker.body);
                for (int chunk = 0; chunk < 40 && !t.a.cpu.shutdown && !(t.a.cpu.halted && t.b.cpu.halted); ++chunk) {
                    if (seed & 1)
                        t.RunAndCompare(100, 6);
                    else
                        t.RunAndCompare(5, 300);
                    ASSERT_FALSE(HasFatalFailure());
                }
                EXPECT_EQ(t.a.cpu.regs[5] & 0xFFFF, 0u) << "every pass ran";
                translated += t.a.cpu.dynarec->block_instructions - t.a.cpu.dynarec->interpreted_instructions;
            }
        }
    }
    EXPECT_GT(translated, 3000u);
}

// A load of SS that faults after loads that complete in the same block, by
// each form: the block is left before it with nothing changed and the
// interpreter raises the fault with its error code (the handler puts the
// vector in AL). A descriptor not yet accessed completes, marked accessed.
TEST(BlockDispatch, StackSegmentLoadFaultsLeaveTheBlockAsTheInterpreterFaults) {
    struct FaultCase {
        const char* what;
        uint16_t selector;
        int vector;  // -1: the load completes
        uint16_t error_code;
    };
    const FaultCase cases[] = {
        {"null", 0x00, 13, 0},
        {"read-only data", 0x18, 13, 0x18},
        {"DPL 3", 0x20, 13, 0x20},
        {"RPL 3", 0x0B, 13, 0x08},
        {"not present", 0x28, 12, 0x28},
        {"code", 0x30, 13, 0x30},
        {"past the GDT limit", 0x78, 13, 0x78},
        {"not yet accessed", 0x10, -1, 0},
    };
    const Mode modes[] = {Mode::kProtected16, Mode::kPaged32};
    const Timing timings[] = {Timing::kBasic, Timing::kBus386, Timing::kFull486, Timing::kPentium};
    uint64_t block_runs = 0;
    for (const FaultCase& fc : cases) {
        for (Mode mode : modes) {
            for (unsigned k = 0; k < std::size(timings); ++k) {
                for (unsigned form = (k + (mode == Mode::kPaged32)) & 1; form < 4; form += 2) {
                    SCOPED_TRACE(testing::Message() << fc.what << ", mode " << int(mode) << ", loop " << int(timings[k])
                                                    << ", form " << form);
                    std::mt19937 rng(form + 4 * k);
                    StackLoadMaker maker{rng, Is32(mode), {}};
                    // With paging the tables' pages are read once first, as
                    // a running system has them in the TLB.
                    if (mode == Mode::kPaged32)
                        maker.body.insert(maker.body.end(),
                                          {0x8B, 0x15, 0x00, 0x80, 0, 0, 0x8B, 0x15, 0x00, 0x90, 0, 0});
                    maker.Load(0, 0x08);
                    maker.Load(2, 0x08);
                    maker.Load(form, fc.selector);
                    maker.body.push_back(0xF4);
                    Twin t(mode, timings[k] == Timing::kBasic ? 4 : FamilyOf(timings[k]), timings[k]);
                    t.Each([&](InterpMachine& m) {
                        StackTables::Install(m, mode);
                        m.cpu.LoadSegmentProtected(SEG_SS, 0x08, nullptr);
                        m.cpu.regs[0] = 0xEE;
                    });
                    t.Place(maker.body);
                    t.RunAndCompare(300, 6);
                    ASSERT_FALSE(HasFatalFailure());
                    const Cpu& c = t.a.cpu;
                    ASSERT_TRUE(c.halted);
                    block_runs += c.dynarec->block_runs;
                    if (fc.vector < 0) {
                        EXPECT_EQ(c.seg[SEG_SS].selector, fc.selector);
                        EXPECT_EQ(t.a.Ram()[StackTables::kGdt + fc.selector + 5] & 1, 1) << "marked accessed";
                        continue;
                    }
                    EXPECT_EQ(int(c.regs[0] & 0xFF), fc.vector);
                    const uint32_t sp = c.regs[4] & (c.stack_32 ? 0xFFFFFFFFu : 0xFFFFu);
                    uint32_t error_code;
                    std::memcpy(&error_code, t.a.Ram() + c.seg[SEG_SS].base + sp, 4);
                    EXPECT_EQ(error_code & 0xFFFF, fc.error_code);
                    EXPECT_EQ(c.seg[SEG_SS].selector, 0x08) << "SS kept";
                }
            }
        }
    }
    EXPECT_GT(block_runs, 200u);
}

namespace {

// Runs the twins (IF set) until the interpreted one halts, at most 3000
// runs: two runs in three stop for interrupts (500 cycles at most), the
// others run base + i % spread cycles without the stop, which lets blocks
// compile and run. Each run's counts, EIP, the interrupt shadow, the
// registers, SS and memory are compared. Answers the runs that stopped for
// interrupts after two instructions (a load and the one in its shadow).
int RunWithAndWithoutTheInterruptStop(Twin& t, uint32_t base, uint32_t spread) {
    int shadowed = 0;
    for (int i = 0; i < 3000 && !t.b.cpu.halted; ++i) {
        const bool interrupts = (i % 3) != 0;
        StepResult ra, rb;
        t.a.context.start_cycles = 0;
        t.b.context.start_cycles = 0;
        const uint32_t length = interrupts ? 500 : base + i % spread;
        t.a.cpu.Run(ra, length, &t.a.context, interrupts);
        t.b.cpu.Run(rb, length, &t.b.context, interrupts);
        EXPECT_EQ(ra.instructions, rb.instructions) << "run " << i;
        EXPECT_EQ(ra.cycles, rb.cycles) << "run " << i;
        EXPECT_EQ(t.a.cpu.eip, t.b.cpu.eip) << "run " << i;
        EXPECT_EQ(t.a.cpu.shadow_count, t.b.cpu.shadow_count) << "run " << i;
        EXPECT_EQ(t.a.cpu.shadow_kind, t.b.cpu.shadow_kind) << "run " << i;
        for (int r = 0; r < 8; ++r) EXPECT_EQ(t.a.cpu.regs[r], t.b.cpu.regs[r]) << "register " << r << ", run " << i;
        EXPECT_EQ(t.a.cpu.seg[SEG_SS].selector, t.b.cpu.seg[SEG_SS].selector) << "run " << i;
        EXPECT_EQ(std::memcmp(t.a.Ram(), t.b.Ram(), InterpMachine::kRamSize), 0) << "memory, run " << i;
        if (::testing::Test::HasFailure()) return shadowed;
        if (interrupts && ra.instructions == 2) ++shadowed;
    }
    return shadowed;
}

}  // namespace

// With IF set the run loop stops before every instruction outside an
// interrupt shadow: a run that stops for interrupts takes one instruction,
// or two where the first loads SS. Compiled blocks stop exactly where the
// interpreter stops, in real and protected mode.
TEST(BlockDispatch, StackSegmentLoadsKeepTheInterruptWindowOfTheNextInstruction) {
    const Timing timings[] = {Timing::kBasic, Timing::kBus386, Timing::kFull486, Timing::kPentium};
    for (Mode mode : {Mode::kReal, Mode::kProtected16}) {
        for (Timing timing : timings) {
            SCOPED_TRACE(testing::Message() << "mode " << int(mode) << ", loop " << int(timing));
            std::mt19937 rng(uint32_t(timing) + 9 * uint32_t(mode));
            StackLoadMaker maker{rng, false, {}};
            const uint16_t selector = mode == Mode::kReal ? 0x3000 : 0x08;
            for (unsigned form : {0u, 1u, 2u, 3u, 2u, 0u}) maker.Load(form, selector);
            maker.body.insert(maker.body.end(), {0x4D, 0x75, uint8_t(-int(maker.body.size() + 3)), 0xF4});
            Twin t(mode, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            t.Each([&](InterpMachine& m) {
                if (mode != Mode::kReal) StackTables::Install(m, mode);
                if (mode != Mode::kReal) m.cpu.LoadSegmentProtected(SEG_SS, 0x08, nullptr);
                m.cpu.regs[5] = 30;
                m.cpu.eflags |= EFLAGS_IF;
            });
            t.Place(maker.body);
            const int shadowed = RunWithAndWithoutTheInterruptStop(t, 40, 37);
            ASSERT_FALSE(HasFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_GT(shadowed, 5) << "runs that took the instruction in a shadow";
            EXPECT_GT(t.a.cpu.dynarec->block_runs, 20u);
        }
    }
}

// POP SS that turns a 16-bit stack into a 32-bit one steps the stack
// pointer at the old width: ESP's upper half stays (0001FFF0h -> 0001FFF2h,
// not 0000FFF2h), and the pushes after it go through the new 32-bit stack.
TEST(BlockDispatch, PopSsStepsTheStackPointerAtTheWidthBeforeTheLoad) {
    const Timing timings[] = {Timing::kBasic, Timing::kBus386, Timing::kFull486, Timing::kPentium};
    for (Timing timing : timings) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        // start: push 40h ; pop ss ; push ax ; pop ax ; push 08h ; pop ss ; dec bp ; jnz start ; hlt
        Bytes code = {0x6A, 0x40, 0x17, 0x50, 0x58, 0x6A, 0x08, 0x17};
        code.insert(code.end(), {0x4D, 0x75, uint8_t(-int(code.size() + 3)), 0xF4});
        Twin t(Mode::kProtected16, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
        t.Each([&](InterpMachine& m) {
            StackTables::Install(m, Mode::kProtected16);
            StackTables::Put(m, 0x40, 0x30000, 0xFFFFF, 0x93, 0x4);  // the same base, 32-bit
            m.cpu.gdtr_limit = 0x47;
            m.cpu.LoadSegmentProtected(SEG_SS, 0x08, nullptr);
            m.cpu.regs[4] = 0x0001FFF0;
            m.cpu.regs[0] = 0x1111;
            m.cpu.regs[5] = 20;
        });
        t.Place(code);
        for (int chunk = 0; chunk < 40 && !(t.a.cpu.halted && t.b.cpu.halted); ++chunk) {
            t.RunAndCompare(100, 6);
            ASSERT_FALSE(HasFatalFailure());
        }
        EXPECT_TRUE(t.a.cpu.halted);
        EXPECT_EQ(t.a.cpu.regs[5] & 0xFFFF, 0u);
        EXPECT_GT(t.a.cpu.dynarec->block_runs, 0u);
    }
}

}  // namespace

namespace {

// Real-mode code as a DOS kernel writes it: a MOV to DS or ES from a
// register, then a memory form of the cache's in its interrupt shadow
// (stores, a read-modify-write, a compare whose flags an ADC reads, loads,
// at aligned and odd offsets as BX and DI step). The run loop runs each of
// them on its ordinary path, so the decoded-instruction cache never holds
// them.
Bytes ShadowedMemoryLoop(bool writes_own_code) {
    Bytes body = {
        0x8C, 0xD8,                    // mov ax,ds
        0x8E, 0xD8,                    // mov ds,ax
        0x89, 0x17,                    // mov [bx],dx (in the shadow)
        0x43,                          // inc bx
        0x8E, 0xC0,                    // mov es,ax
        0x26, 0x80, 0x67, 0x01, 0xF7,  // and byte es:[bx+1],0F7h (in the shadow)
        0x01, 0xDA,                    // add dx,bx
        0x8E, 0xD8,                    // mov ds,ax
        0x83, 0x3C, 0x05,              // cmp word [si],5 (in the shadow)
        0x13, 0xD1,                    // adc dx,cx
        0x8E, 0xC0,                    // mov es,ax
        0x8A, 0x47, 0x02,              // mov al,[bx+2] (in the shadow)
        0x8E, 0xD8,                    // mov ds,ax
        0x8B, 0x15,                    // mov dx,[di] (in the shadow)
        0x8E, 0xC0,                    // mov es,ax
        0x26, 0x01, 0x05,              // add es:[di],ax (in the shadow)
        0x47,                          // inc di
    };
    if (writes_own_code) {
        // A store in the shadow into the immediate of the next instruction,
        // which the block then leaves to run anew.
        const size_t store = 3 + body.size() + 4;
        const uint16_t target = uint16_t(0x100 + store + 5 + 1);
        const Bytes own = {0x8C, 0xC8,                                               // mov ax,cs
                           0x8E, 0xC0,                                               // mov es,ax
                           0x26, 0x88, 0x16, uint8_t(target), uint8_t(target >> 8),  // mov es:[target],dl
                           0xB6, 0x00,                                               // mov dh,imm (rewritten)
                           0x8C, 0xD8};                                              // mov ax,ds
        body.insert(body.end(), own.begin(), own.end());
    }
    Bytes code;
    code.reserve(body.size() + 7);
    for (const uint8_t byte : {0xB9, 0x40, 0x00}) code.push_back(byte);  // mov cx,64
    code.insert(code.end(), body.begin(), body.end());
    for (const uint8_t byte : {uint8_t(0x49), uint8_t(0x75), uint8_t(-int(body.size() + 3)), uint8_t(0xF4)})
        code.push_back(byte);  // dec cx ; jnz ; hlt
    return code;
}

// Runs loop(own_code) for both own_code on every loop, in slices of up to 6
// cycles (10 * slices of them) and of up to 300 (slices), in step with the
// interpreter; check looks at the machines after each run.
void RunShadowLoopInStep(Bytes (*loop)(bool), int slices,
                         const std::function<void(const Twin&, bool, Timing, uint32_t)>& check) {
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    for (const bool own_code : {false, true}) {
        for (const Timing timing : timings) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message() << (own_code ? "writing its own code" : "data only") << ", loop "
                                                << int(timing) << ", slices up to " << slice << " cycles");
                Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                t.Place(loop(own_code));
                t.RunAndCompare(slice == 6 ? 10 * slices : slices, slice);
                ASSERT_FALSE(::testing::Test::HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted);
                check(t, own_code, timing, slice);
            }
        }
    }
}

}  // namespace

// The 486 loops' blocks translate the memory forms in a segment load's
// interrupt shadow and close the shadow after them (before leaving after a
// store into their own bytes); the other loops keep running them on the
// ordinary path inside the block. Every loop stays in step with the
// interpreter in slices of 1-6 and of up to 300 cycles, the shadow's state
// included.
TEST(BlockDispatch, MemoryFormsInASegmentLoadsShadowMatchTheInterpreter) {
    RunShadowLoopInStep(&ShadowedMemoryLoop, 600, [](const Twin& t, bool own_code, Timing timing, uint32_t slice) {
        const Dynarec& d = *t.a.cpu.dynarec;
        const bool timed486 =
            timing == Timing::kCycles486 || timing == Timing::kFull486 || timing == Timing::kFull486Cached;
        if (slice == 300 && timed486 && !own_code) {
            EXPECT_LT(d.interpreted_instructions, 40u) << "the shadowed memory forms ran interpreted";
        }
        if (slice == 300 && !timed486 && timing != Timing::kPentium) {
            EXPECT_GT(d.interpreted_instructions, 300u) << "the other loops translated a shadowed memory form";
        }
    });
}

// TEST r/m,imm and LEA in a real-mode segment load's shadow, as the FreeDOS
// kernel writes them (mov ds,ax ; test byte [bx],1): blocks translate them
// there and count the shadow down after them, on every loop in step with
// the interpreter (slices of up to 6 and 300 cycles), the shadow's state
// included; the memory operands are read through the segment just loaded.
TEST(BlockDispatch, TestsAndAddressesInASegmentLoadsShadowRunInTheBlock) {
    const Bytes code = {
        0xB9, 0x40, 0x00,              // 0: mov cx,64
        0xB8, 0x00, 0x20,              // 3: mov ax,2000h
        0x01, 0xC8,                    // 6: add ax,cx
        0x8E, 0xD8,                    // 8: mov ds,ax
        0xF6, 0x07, 0x01,              // 10: test byte [bx],1 (in the shadow)
        0x74, 0x01,                    // 13: jz +1
        0x42,                          // 15: inc dx
        0x8E, 0xC0,                    // 16: mov es,ax
        0x8D, 0x71, 0x05,              // 18: lea si,[bx+di+5] (in the shadow)
        0x26, 0xF7, 0x04, 0x80, 0x00,  // 21: test word es:[si],80h
        0x75, 0x01,                    // 26: jnz +1
        0x45,                          // 28: inc bp
        0x8E, 0xD8,                    // 29: mov ds,ax
        0xF7, 0x44, 0x02, 0x01, 0x40,  // 31: test word [si+2],4001h (in the shadow)
        0x79, 0x01,                    // 36: jns +1
        0x46,                          // 38: inc si
        0x8E, 0xC0,                    // 39: mov es,ax
        0xF6, 0xC3, 0x03,              // 41: test bl,3 (in the shadow)
        0x7A, 0x01,                    // 44: jp +1
        0x43,                          // 46: inc bx
        0x01, 0xF7,                    // 47: add di,si
        0x49,                          // 49: dec cx
        0x75, 0xCF,                    // 50: jnz 3
        0xF4,                          // 52: hlt
    };
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    for (const Timing timing : timings) {
        for (const uint32_t slice : {6u, 300u}) {
            SCOPED_TRACE(testing::Message() << "loop " << int(timing) << ", slices up to " << slice << " cycles");
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            t.Place(code);
            t.RunAndCompare(slice == 6 ? 6000 : 600, slice);
            ASSERT_FALSE(HasFatalFailure());
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_EQ(t.b.cpu.regs[1] & 0xFFFF, 0u) << "the loop ran to its end";
            if (slice == 300) {
                // (Four shadows a pass of the 64.)
                EXPECT_LT(t.a.cpu.dynarec->interpreted_instructions, 40u) << "the shadowed forms ran interpreted";
                EXPECT_GT(t.a.cpu.dynarec->block_instructions, 64u * 18) << "the loop ran compiled";
            }
        }
    }
}

namespace {

// Stores and pushes in real-mode segment loads' shadows, as the FreeDOS
// kernel writes them (mov ds,ax ; push word [bx] and mov ds,ax ; mov
// [moffs],eax): of memory through the segment just loaded, of a register,
// of each width of A2/A3. With `writes_own_code` a direct store and a push
// in a shadow write into the next instruction (an immediate, a
// displacement), which the block then leaves to run anew, the shadow
// already closed.
Bytes ShadowedStoreLoop(bool writes_own_code) {
    Bytes code = {
        0xB9, 0x40, 0x00,              // mov cx,64
        0x8C, 0xCF,                    // mov di,cs
        0x8E, 0xD7,                    // mov ss,di
        0xBC, 0x00, 0x20,              // mov sp,2000h (in the shadow)
        0xBC, 0x00, 0x20,              // loop: mov sp,2000h
        0x8E, 0xDF,                    // mov ds,di
        0xFF, 0x37,                    // push word [bx] (in the shadow)
        0x8E, 0xC7,                    // mov es,di
        0x26, 0xFF, 0x77, 0x04,        // push word es:[bx+4] (in the shadow)
        0x8E, 0xDF,                    // mov ds,di
        0xFF, 0xF2,                    // push dx (in the shadow)
        0x8E, 0xC7,                    // mov es,di
        0xA3, 0x00, 0x30,              // mov [3000h],ax (in the shadow)
        0x8E, 0xDF,                    // mov ds,di
        0x66, 0xA3, 0x04, 0x30,        // mov [3004h],eax (in the shadow)
        0x8E, 0xC7,                    // mov es,di
        0x26, 0xA2, 0x09, 0x30,        // mov es:[3009h],al (in the shadow)
        0x8E, 0xDF,                    // mov ds,di
        0x66, 0xFF, 0x36, 0x02, 0x30,  // push dword [3002h] (in the shadow)
        0x66, 0x5D,                    // pop ebp
        0x66, 0x01, 0xEA,              // add edx,ebp
        0x5D, 0x01, 0xEA,              // pop bp ; add dx,bp
        0x5D, 0x01, 0xEA,              // pop bp ; add dx,bp
        0x5D, 0x01, 0xEA,              // pop bp ; add dx,bp
    };
    if (writes_own_code) {
        const auto at = [&](size_t offset) { return uint16_t(0x100 + code.size() + offset); };
        const uint16_t stored = at(6);   // the immediate of mov si below
        const uint16_t pushed = at(23);  // the end of add's displacement below
        const uint8_t s0 = uint8_t(stored), s1 = uint8_t(stored >> 8);
        const uint8_t p0 = uint8_t(pushed), p1 = uint8_t(pushed >> 8);
        const Bytes own = {
            0x8E, 0xDF,              // mov ds,di
            0xA3, s0,   s1,          // mov [stored],ax (in the shadow)
            0xBE, 0x00, 0x00,        // mov si,imm (rewritten)
            0x01, 0xF2,              // add dx,si
            0xBC, p0,   p1,          // mov sp,pushed
            0x8E, 0xDF,              // mov ds,di
            0xFF, 0x36, 0x00, 0x30,  // push word [3000h] (in the shadow)
            0x03, 0x96, 0x00, 0x00,  // add dx,[bp+disp] (rewritten)
        };
        code.insert(code.end(), own.begin(), own.end());
    }
    const int back = 10 - int(code.size() + 4);  // from after the jnz to the loop
    for (const uint8_t byte : {uint8_t(0x40), uint8_t(0x49), uint8_t(0x75), uint8_t(back), uint8_t(0xF4)})
        code.push_back(byte);  // inc ax ; dec cx ; jnz loop ; hlt
    return code;
}

}  // namespace

// Blocks translate those stores and pushes in the shadow and count it down
// after each, before a write into their own bytes leaves the block: every
// loop stays in step with the interpreter in slices of 1-6 and of up to 300
// cycles (the shadow's state compared after each slice), and with IF set a
// run that stops for interrupts stops where the interpreter's stops, after
// the shadowed instruction and not one later.
TEST(BlockDispatch, StoresAndPushesInASegmentLoadsShadowRunInTheBlock) {
    RunShadowLoopInStep(&ShadowedStoreLoop, 800, [](const Twin& t, bool own_code, Timing, uint32_t slice) {
        EXPECT_EQ(t.b.cpu.regs[1] & 0xFFFF, 0u) << "the loop ran to its end";
        if (slice == 300 && !own_code) {
            // (Eight shadowed stores and pushes in each of the 64 passes of
            // 28 instructions.)
            EXPECT_LT(t.a.cpu.dynarec->interpreted_instructions, 40u) << "the shadowed forms ran interpreted";
            EXPECT_GT(t.a.cpu.dynarec->block_instructions, 64u * 20) << "the loop ran compiled";
        }
    });
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    for (const bool own_code : {false, true}) {
        for (const Timing timing : timings) {
            SCOPED_TRACE(testing::Message() << (own_code ? "writing its own code" : "data only") << ", loop "
                                            << int(timing) << ", stopping for interrupts");
            Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
            t.Each([](InterpMachine& m) { m.cpu.eflags |= EFLAGS_IF; });
            t.Place(ShadowedStoreLoop(own_code));
            const int shadowed = RunWithAndWithoutTheInterruptStop(t, 20, 41);
            EXPECT_TRUE(t.b.cpu.halted);
            EXPECT_GT(shadowed, 20) << "runs that took the instruction in a shadow";
        }
    }
}

// With IF set the run loop stops before every instruction outside an
// interrupt shadow, so a run that stops for interrupts takes a segment load
// and the memory form in its shadow together. Runs without the stop let the
// blocks compile and run the same code; both kinds of run stop where the
// interpreter's stop.
TEST(BlockDispatch, MemoryFormsInASegmentLoadsShadowKeepTheInterruptWindow) {
    for (const Timing timing : {Timing::kCycles486, Timing::kFull486, Timing::kFull486Cached}) {
        SCOPED_TRACE(testing::Message() << "loop " << int(timing));
        Twin t(Mode::kReal, FamilyOf(timing), timing);
        t.Each([](InterpMachine& m) { m.cpu.eflags |= EFLAGS_IF; });
        t.Place(ShadowedMemoryLoop(false));
        const int shadowed = RunWithAndWithoutTheInterruptStop(t, 20, 41);
        ASSERT_FALSE(HasFailure());
        EXPECT_TRUE(t.b.cpu.halted);
        EXPECT_GT(shadowed, 20) << "runs that took the instruction in a shadow";
        EXPECT_GT(t.a.cpu.dynarec->block_runs, 20u);
    }
}

// PUSH Sreg with a 16-bit operand in the middle of a block: pushed in line
// and the block goes on after it, on every loop in step with the
// interpreter (slices of 1-6 and of up to 300 cycles); a push into the
// block's own bytes (the stack in the code segment, over the immediate of
// the next instruction) leaves the block for the rewritten code. With a
// 32-bit operand the routine pushes (the upper half of the slot kept) and
// the block ends after it.
TEST(BlockDispatch, SegmentPushesGoOnInTheBlock) {
    struct Case {
        const char* name;
        Bytes code;
        uint64_t max_runs;  // block runs in the 300-cycle run (0: not looked at)
    };
    const Case cases[] = {
        {"pushes of each segment register between register forms",
         {0xB9, 0x64, 0x00,  // 0: mov cx,100
          0x1E,              // 3: push ds
          0x06,              // 4: push es
          0x40,              // 5: inc ax
          0x5B,              // 6: pop bx
          0x0E,              // 7: push cs
          0x5A,              // 8: pop dx
          0x16,              // 9: push ss
          0x5D,              // 10: pop bp
          0x5E,              // 11: pop si
          0x01, 0xF7,        // 12: add di,si
          0x01, 0xD7,        // 14: add di,dx
          0x49,              // 16: dec cx
          0x75, 0xF0,        // 17: jnz 3
          0xF4},             // 19: hlt
         300},
        {"a push over the immediate of the next instruction",
         {0xB9, 0x0A, 0x00,  // 0: mov cx,10
          0x8C, 0xC8,        // 3: mov ax,cs
          0x8E, 0xD0,        // 5: mov ss,ax
          0xBC, 0x0E, 0x01,  // 7: mov sp,10Eh (in the shadow)
          0x1E,              // 10: push ds (onto 10Ch, the immediate below)
          0xBB, 0x00, 0x00,  // 11: mov bx,0 (rewritten)
          0x01, 0xDA,        // 14: add dx,bx
          0x8C, 0xD8,        // 16: mov ax,ds
          0x40,              // 18: inc ax
          0x8E, 0xD8,        // 19: mov ds,ax
          0x49,              // 21: dec cx
          0x75, 0xEB,        // 22: jnz 3
          0xF4},             // 24: hlt
         0},
        {"a flags push over the immediate of the next instruction",
         {0xB9, 0x0A, 0x00,  // 0: mov cx,10
          0x8C, 0xC8,        // 3: mov ax,cs
          0x8E, 0xD0,        // 5: mov ss,ax
          0xBC, 0x0E, 0x01,  // 7: mov sp,10Eh (in the shadow)
          0x9C,              // 10: pushf (onto 10Ch, the immediate below)
          0xBB, 0x00, 0x00,  // 11: mov bx,0 (rewritten)
          0x01, 0xDA,        // 14: add dx,bx
          0xF5,              // 16: cmc
          0x83, 0xC2, 0x00,  // 17: add dx,0 (another image next pass)
          0x90, 0x90,        // 20: nop ; nop
          0x49,              // 22: dec cx
          0x75, 0xEA,        // 23: jnz 3
          0xF4},             // 25: hlt
         0},
        {"32-bit pushes",
         {0xB9, 0x64, 0x00,  // 0: mov cx,100
          0x66, 0x1E,        // 3: push ds (32-bit)
          0x40,              // 5: inc ax
          0x66, 0x5B,        // 6: pop ebx
          0x66, 0x0E,        // 8: push cs (32-bit)
          0x66, 0x5A,        // 10: pop edx
          0x01, 0xD7,        // 12: add di,dx
          0x49,              // 14: dec cx
          0x75, 0xF2,        // 15: jnz 3
          0xF4},             // 17: hlt
         0},
    };
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    for (const Case& c : cases) {
        for (const Timing timing : timings) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message()
                             << c.name << ", loop " << int(timing) << ", slices up to " << slice << " cycles");
                Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                // The upper halves of the 32-bit slots keep what was there.
                t.Each([](InterpMachine& m) {
                    for (uint32_t i = 0; i < 64; ++i) m.Ram()[0x3FFB0 + i] = uint8_t(0xA5 ^ i);
                });
                t.Place(c.code);
                t.RunAndCompare(slice == 6 ? 4000 : 400, slice);
                ASSERT_FALSE(HasFatalFailure());
                EXPECT_TRUE(t.b.cpu.halted);
                if (slice == 300 && c.max_runs) {
                    // (Ending at each push, 5 a pass.)
                    EXPECT_LT(t.a.cpu.dynarec->block_runs, c.max_runs) << "the blocks ended at the pushes";
                }
            }
        }
    }
}

// The set-ups of the real-mode segment load tests below: plain real mode;
// the segments in not_present (a mask of segment registers) not present at
// the start; ES, DS, FS and GS with 4 GiB limits; virtual-8086 mode. On
// every loop, in slices of up to 6 and 300 cycles, the code placed and
// prepare(machine) run on both twins, the loop runs to its HLT in lockstep,
// the segments' fast paths compared after every slice, and check(twin)
// after the run.
enum RealLoadSetup { kPlain, kNotPresent, kFourGigabytes, kV86 };

void RunRealModeLoadsInEverySetup(const Bytes& code, unsigned not_present,
                                  const std::function<void(InterpMachine&)>& prepare,
                                  const std::function<void(const Twin&)>& check) {
    const struct {
        const char* name;
        RealLoadSetup setup;
    } cases[] = {{"real mode", kPlain},
                 {"data segments not present at the start", kNotPresent},
                 {"data segments with 4 GiB limits", kFourGigabytes},
                 {"virtual-8086 mode", kV86}};
    const Timing timings[] = {Timing::kBasic,   Timing::kBus386,        Timing::kCycles486,
                              Timing::kFull486, Timing::kFull486Cached, Timing::kPentium};
    for (const auto& c : cases) {
        for (const Timing timing : timings) {
            for (const uint32_t slice : {6u, 300u}) {
                SCOPED_TRACE(testing::Message()
                             << c.name << ", loop " << int(timing) << ", slices up to " << slice << " cycles");
                Twin t(Mode::kReal, timing == Timing::kBasic ? 4 : FamilyOf(timing), timing);
                t.Place(code);
                t.Each([&](InterpMachine& m) {
                    if (c.setup == kV86) m.SetV86Mode(3);
                    prepare(m);
                    for (const int s : {SEG_ES, SEG_DS, SEG_FS, SEG_GS}) {
                        if (c.setup == kNotPresent && (not_present >> s & 1)) m.cpu.seg[s].attributes &= ~SEGA_PRESENT;
                        if (c.setup == kFourGigabytes) m.cpu.seg[s].limit = 0xFFFFFFFFu;
                        m.cpu.UpdateSegmentAccess(s);
                    }
                });
                std::mt19937 lengths(slice);
                // (HLT faults in virtual-8086 mode: the run ends before it.)
                const uint32_t hlt_at = t.b.cpu.eip + uint32_t(code.size()) - 1;
                for (int i = 0; i < (slice == 6 ? 6000 : 600) && !t.b.cpu.halted && t.b.cpu.eip != hlt_at; ++i) {
                    t.RunAndCompare(1, 1 + lengths() % slice, false);
                    ASSERT_FALSE(testing::Test::HasFatalFailure());
                    for (int s = 0; s < 6; ++s) {
                        ASSERT_EQ(t.a.cpu.fast_read_limit[s], t.b.cpu.fast_read_limit[s]) << "segment " << s;
                        ASSERT_EQ(t.a.cpu.fast_write_limit[s], t.b.cpu.fast_write_limit[s]) << "segment " << s;
                        ASSERT_EQ(t.a.cpu.fast_lower_bound[s], t.b.cpu.fast_lower_bound[s]) << "segment " << s;
                        ASSERT_EQ(t.a.cpu.flat_kind[s], t.b.cpu.flat_kind[s]) << "segment " << s;
                        ASSERT_EQ(t.a.cpu.short_segments[s], t.b.cpu.short_segments[s]) << "segment " << s;
                    }
                }
                EXPECT_EQ(t.b.cpu.regs[1] & 0xFFFF, 0u) << "the loop ran to its end";
                if (c.setup != kV86) {
                    EXPECT_GT(t.a.cpu.dynarec->block_instructions, 1000u) << "the loop ran compiled";
                }
                check(t);
            }
        }
    }
}

// Real-mode MOV to ES, DS, FS and GS from registers and memory, with new
// selectors every pass and the selector 0: blocks load them in line where
// only the selector and base change, and through the interpreter's load
// where more follows from it (a segment not present, a 4 GiB limit, where a
// base of 0 makes the segment flat) or in virtual-8086 mode, where the
// ordinary dispatch takes the load. Every loop stays in step with the
// interpreter, the segments' fast paths included, and the memory read and
// written through each new base is the same.
TEST(BlockDispatch, RealModeDataSegmentLoadsInLineMatchTheInterpreter) {
    const Bytes code = {
        0xB9, 0x64, 0x00,  // 0: mov cx,100
        0xB8, 0x00, 0x20,  // 3: mov ax,2000h
        0x01, 0xC8,        // 6: add ax,cx
        0x8E, 0xD8,        // 8: mov ds,ax (a new selector each pass)
        0x8B, 0x1C,        // 10: mov bx,[si] (in the shadow, through the new base)
        0x8E, 0x46, 0x00,  // 12: mov es,[bp+0] (2800h)
        0x26, 0x01, 0x1D,  // 15: add es:[di],bx
        0x8C, 0xC2,        // 18: mov dx,es
        0x8E, 0xDA,        // 20: mov ds,dx
        0x01, 0x1C,        // 22: add [si],bx (in the shadow)
        0x8E, 0xE0,        // 24: mov fs,ax
        0x64, 0x03, 0x1C,  // 26: add bx,fs:[si]
        0x31, 0xD2,        // 29: xor dx,dx
        0x8E, 0xEA,        // 31: mov gs,dx (selector 0)
        0x65, 0x03, 0x1C,  // 33: add bx,gs:[si] (in the shadow)
        0x49,              // 36: dec cx
        0x75, 0xDA,        // 37: jnz 3
        0xF4,              // 39: hlt
    };
    RunRealModeLoadsInEverySetup(
        code, 1 << SEG_ES | 1 << SEG_DS | 1 << SEG_FS | 1 << SEG_GS,
        [](InterpMachine& m) { m.Poke16(m.Linear(SEG_SS, m.cpu.regs[5]), 0x2800); }, [](const Twin&) {});
}

// POP ES/DS/FS/GS and LES/LDS with 16-bit operands, which blocks emit in
// line outside protected mode: pointers read through DS and SS, one with
// an index penalty, and one at FFFEh whose selector wraps to offset 0 (a
// read of both words at once would take its selector from 10000h, past a
// 4 GiB limit), a new selector every pass; the same four set-ups as the
// MOV Sreg test above (DS present from the start). Every loop stays in step
// with the interpreter.
TEST(BlockDispatch, RealModeSegmentPopsAndFarPointersInLineMatchTheInterpreter) {
    const Bytes code = {
        0xB9, 0x40, 0x00,        // 0: mov cx,64
        0x1E,                    // 3: push ds
        0x06,                    // 4: push es
        0xC4, 0x3F,              // 5: les di,[bx]
        0x26, 0x01, 0x0D,        // 7: add es:[di],cx
        0xC5, 0x56, 0x00,        // 10: lds dx,[bp+0]
        0xC4, 0x06, 0xFE, 0xFF,  // 13: les ax,[0FFFEh] (through the new DS)
        0x8C, 0xC2,              // 17: mov dx,es
        0x0F, 0xA1,              // 19: pop fs (the ES pushed)
        0x1F,                    // 21: pop ds
        0x64, 0x01, 0x0F,        // 22: add fs:[bx],cx (the next pass's DI)
        0x83, 0x47, 0x02, 0x01,  // 25: add word [bx+2],1 (the next pass's ES)
        0xC5, 0x40, 0x04,        // 29: lds ax,[bx+si+4] (with the index penalty)
        0x1E,                    // 32: push ds
        0x0F, 0xA9,              // 33: pop gs
        0x16,                    // 35: push ss
        0x1F,                    // 36: pop ds
        0x65, 0x01, 0x0F,        // 37: add gs:[bx],cx
        0x16,                    // 40: push ss
        0x07,                    // 41: pop es
        0x49,                    // 42: dec cx
        0x75, 0xD6,              // 43: jnz 3
        0xF4,                    // 45: hlt
    };
    // (DS is read through before any load of it.)
    RunRealModeLoadsInEverySetup(
        code, 1 << SEG_ES | 1 << SEG_FS | 1 << SEG_GS,
        [](InterpMachine& m) {
            // DS is SS here: the pointers at DS:BX, SS:BP and DS:BX+SI+4,
            // and the two words at 2800:FFFE and 2800:0.
            const uint16_t ss = m.cpu.seg[SEG_SS].selector;
            for (const int s : {SEG_DS, SEG_ES}) m.cpu.LoadSegmentReal(s, ss);
            const uint32_t ds = m.Linear(SEG_SS, 0);
            m.Poke16(ds + m.cpu.regs[3], 0x0300);
            m.Poke16(ds + m.cpu.regs[3] + 2, 0x3000);
            m.Poke16(ds + m.cpu.regs[5], 0x0010);
            m.Poke16(ds + m.cpu.regs[5] + 2, 0x2800);
            m.Poke16(ds + m.cpu.regs[3] + m.cpu.regs[6] + 4, 0x0020);
            m.Poke16(ds + m.cpu.regs[3] + m.cpu.regs[6] + 6, 0x3800);
            m.Poke16(0x28000 + 0xFFFE, 0x1234);
            m.Poke16(0x28000, 0x3400);
            m.Poke16(0x38000, 0x5000);
        },
        [](const Twin& t) { EXPECT_EQ(t.b.cpu.regs[2] & 0xFFFF, 0x3400u) << "the wrapped pointer's selector"; });
}
