#include "cpu/dynarec/dynarec_interpreted.h"

#include <cstdio>
#include <cstring>

#include "cpu/dynarec/dynarec_io.h"
#include "cpu/dynarec/dynarec_string.h"
#include "cpu/dynarec/dynarec_x87.h"
#include "cpu/dynarec/host_emitter.h"
#include "cpu/instruction_decoder.h"
#include "cpu/interp/decode_cache.h"
#include "cpu/timing/cpu_timing.h"
#include "bus/machine_scheduler.h"
#include "bus/memory_bus.h"

namespace {

// Marks the entries of instructions a block runs through the ordinary
// dispatch; it is never called.
CachedStep InterpretedMark(Cpu&, DecodeCacheEntry&, uint32_t, uint32_t) { return {0, 0}; }

// Entry field uses: `immediate` holds these bits.
constexpr uint32_t kEndsBlock = 1;
constexpr uint32_t kStringRepeat = 2;  // a repeated string instruction run to its end here
constexpr unsigned kLeanShift = 8;     // the lean kind (dynarec_interpreted.h) from this bit on
constexpr uint32_t kLeanKinds[] = {kLeanX87,
                                   kLeanX87 | kLeanWritesMemory,
                                   kLeanWait,
                                   kLeanString,
                                   kLeanString | kLeanWritesMemory,
                                   kLeanShadow | kLeanWritesMemory,
                                   kLeanPort | kLeanWritesMemory,
                                   kLeanX87 | kLeanOwnX87};
// A port access may run devices that write memory (DMA): the block's bytes
// are compared after it.
constexpr uint32_t kPortKind = kLeanPort | kLeanWritesMemory;

// HLT, as the opcode the entry shows to code that reads an entry's form: no
// jump, no register form, no memory operand.
constexpr uint8_t kNeutralOpcode = 0xF4;

bool AlwaysLeaves(const DecodedInstruction& d) {
    // Two-byte forms: a near Jcc falls through when not taken, and the
    // system forms are seen changing the mode or paging when they run.
    if (d.two_byte) return false;
    if (kInstructionProperties[0][d.opcode].leaves_block) return true;
    switch (d.opcode) {
        case 0x8E: return d.reg == SEG_SS;
        case 0xFF: return d.reg >= 2 && d.reg <= 5;
        case 0x6C:
        case 0x6D:
        case 0x6E:
        case 0x6F:
            // Repeated port strings run one element per step and leave the
            // rest to the run loop's string path.
            return d.repeat != 0;
        default: return false;
    }
}

// What the processor's state must keep over an instruction for the block
// to go on after it: its code (segment, size, mode, paging, the window its
// bytes are read through and the memory map behind it) and the stack's
// width, which the block's stack forms were made for.
struct CodeContext {
    const uint8_t* window;
    uint32_t window_start, window_length;
    uint32_t cs_base, cr0, cr3, map_generation;
    uint16_t cs_selector;
    uint8_t default_size, mode, stack_32;

    static CodeContext Of(const Cpu& cpu) {
        return {cpu.fetch.base,
                cpu.fetch.start,
                cpu.fetch.length,
                cpu.seg[SEG_CS].base,
                cpu.cr0,
                cpu.cr3,
                cpu.memory_bus ? cpu.memory_bus->map_generation : cpu.bus_map_generation,
                cpu.seg[SEG_CS].selector,
                cpu.default_size,
                uint8_t(cpu.mode),
                cpu.stack_32};
    }
    // Every field compared without a branch between them: they are almost
    // always all equal.
    bool operator==(const CodeContext& o) const {
        return ((reinterpret_cast<uintptr_t>(window) ^ reinterpret_cast<uintptr_t>(o.window)) |
                (window_start ^ o.window_start) | (window_length ^ o.window_length) | (cs_base ^ o.cs_base) |
                (cr0 ^ o.cr0) | (cr3 ^ o.cr3) | (map_generation ^ o.map_generation) |
                uint32_t(cs_selector ^ o.cs_selector) | uint32_t(default_size ^ o.default_size) |
                uint32_t(mode ^ o.mode) | uint32_t(stack_32 ^ o.stack_32)) == 0;
    }
};

constexpr bool Waits(RunLoopKind loop) { return loop == kLoopBusTimed || loop == kLoopFullyTimed; }

// What the run loop would look at before the next instruction: the block
// goes on only when none of it applies. An interrupt window opens only
// where IF was clear (the block is not entered with IF set while the loop
// stops for interrupts).
bool LoopLooksAfterStep(const Cpu& cpu, uint32_t flags_before, const CodeContext& before) {
    const uint8_t recheck = cpu.bus_context ? cpu.bus_context->recheck : 0;
    // The step's flags are read a byte at a time: the step (or the end of
    // a string run) has just stored them a byte or two at a time, and one
    // load across them (the compiler joins the two tests) would wait for
    // those stores to reach the host's cache.
    const uint8_t exception = *static_cast<const volatile uint8_t*>(&cpu.step_exception);
    const uint8_t stop = *static_cast<const volatile uint8_t*>(&cpu.step_stop);
    return exception || stop || recheck || cpu.halted || cpu.shutdown || cpu.run_slow_path || cpu.shadow_count ||
           (cpu.eflags & (EFLAGS_RF | EFLAGS_TF)) || (cpu.eflags & ~flags_before & EFLAGS_IF) ||
           !(CodeContext::Of(cpu) == before);
}

// After an instruction the block ran through the step, which left nothing
// for the run loop: whether the block goes on (its bytes compared when the
// instruction may have written them), and what the loop's cached path sets
// up before the instructions after it.
template <RunLoopKind L, bool kMayWrite>
uint32_t GoOnAfterStep(Cpu* cpu, const DynarecBlock* b) {
    CpuTiming* const t = cpu->timing;
    if constexpr (L == kLoopPentiumTimed) {
        // The Pentium loop runs blocks and cached forms only with no cycles carried.
        if (t->carried_cycles | t->extra_cycles) return kInterpretedLeave;
    }
    // A write into the block's own bytes: the rest of it is stale.
    if (kMayWrite && !cpu->dynarec->BytesCurrent(*b)) return kInterpretedLeave;
    if constexpr (L == kLoopBusTimed || L == kLoopCycleTimed || L == kLoopFullyTimed) {
        cpu->step_exception = 0;
        t->rep_resumed = 0;
        t->extra_cycles = 0;
        t->protected_mode = cpu->mode == CPU_MODE_PROTECTED;
    }
    return kInterpretedGoOn;
}

// A block entered at a repeated string instruction under way: the elements
// after the one the run loop's step ran, then on after the instruction as
// after any the block runs through the step.
template <RunLoopKind L>
uint32_t ResumeStringInBlock(Cpu* cpu, DynarecRunRecord* run, const DynarecBlock* b) {
    cpu->eip = run->eip;
    cpu->eflags = run->eflags;
    const uint32_t flags_before = run->eflags;
    const CodeContext before = CodeContext::Of(*cpu);
    const uint32_t next = cpu->rep.next;
    run->report_exception = RunStringRepeatInBlock(*cpu, *run);
    run->eip = cpu->eip;
    run->eflags = cpu->eflags;
    if (cpu->rep.pending || cpu->eip != next || !cpu->step_completed || LoopLooksAfterStep(*cpu, flags_before, before))
        return kInterpretedLeave;
    return GoOnAfterStep<L, true>(cpu, b);
}

// The run loop's ordinary step for one instruction of a block (see the
// header), with the loop's own checks before it and its charge after it.
// K: the form's lean kind (0 for the generic step).
template <RunLoopKind L, uint32_t K = 0>
uint32_t InterpretedStep(Cpu* cpu, DynarecRunRecord* run, const DecodeCacheEntry* e, const DynarecBlock* b) {
    CpuTiming* const t = cpu->timing;
    if constexpr ((K & (kLeanX87 | kLeanWait)) != 0) {
        if (!X87MayRunInBlock(*cpu, K)) return kInterpretedNotRun;
    }
    if constexpr ((K & kLeanShadow) != 0) {
        // What the run loop looks at before its ordinary step: the block
        // ends before the instruction for it (its exit for this answer is
        // the one of a block that ran to its end).
        if (cpu->run_slow_path || cpu->rep.pending || (run->eflags & (EFLAGS_RF | EFLAGS_TF)))
            return kInterpretedNotRun;
    }
    if constexpr (K == 0) {
        // The block's first instruction, a repeated string instruction the
        // run loop's step has just run an element of (StringResumesInBlock):
        // its further elements go on here as after a first element.
        if (cpu->rep.pending) return ResumeStringInBlock<L>(cpu, run, b);
    }
    uint64_t now = uint64_t(run->slice_base) + run->cycles;
    if constexpr (Waits(L)) {
        // The loop ends the slice before an instruction once its cycles with
        // the bus model's whole waits reach the limit.
        const uint64_t waits = cpu->timing_state.wait_accumulator >> 16;
        if (run->cycles + waits >= run->limit) return kInterpretedNotRun;
        now += waits;
    }
    cpu->slice_cycles = uint32_t(now);
    const uint32_t at = run->eip;
    const uint32_t flags_before = run->eflags;
    cpu->eip = at;
    cpu->eflags = flags_before;
    const CodeContext before = CodeContext::Of(*cpu);

    Dynarec& dr = *cpu->dynarec;
    if (!(K & (kLeanPort | kLeanOwnX87)) && !dr.interpreted_forms.empty()) {
        // Measurements only: the form, read before it runs (it may change CS).
        const uint32_t off = cpu->seg[SEG_CS].base + at - b->linear;
        if (off < b->length) ++dr.interpreted_forms[InterpretedFormKey(*cpu, b->guest_ptr + off, b->length - off)];
    }
    const uint16_t saved_tr = cpu->tr.selector;
    cpu->step_cycles = 0;
    cpu->step_completed = 1;
    cpu->step_stop = 0;
    cpu->step_exception = 0;
    if constexpr (L == kLoopPentiumTimed || L == kLoopFullyTimed || L == kLoopCycleTimed) t->ResetPipeline(*cpu);
    bool ran;
    if constexpr ((K & kLeanPort) != 0)
        ran = RunPortForm(*cpu, *e, at);
    else if constexpr ((K & kLeanOwnX87) != 0)
        ran = RunX87RegisterForm(*cpu, *e, at);
    else
        ran = cpu->ExecuteInBlock();
    if (!ran) {
        cpu->CompleteStep(saved_tr);
    } else if (L != kLoopBasic && (cpu->step_completed || cpu->rep.pending)) {
        if constexpr (L == kLoopPentiumTimed) {
            t->AccountPentiumStep(*cpu);
        } else if constexpr (L == kLoopFullyTimed) {
            t->AccountAndChargeInstruction(*cpu);
        } else if constexpr (L == kLoopCycleTimed) {
            t->AccountInstruction(*cpu);
        } else if constexpr (L == kLoopBusTimed) {
            t->ChargeInstructionAccesses(*cpu, false);
        }
    }
    // The interrupt shadow counts completed instructions.
    if (cpu->shadow_count && cpu->step_completed && --cpu->shadow_count == 0) cpu->shadow_kind = 0;
    run->cycles += cpu->step_cycles;
    run->count += 1;
    run->eip = cpu->eip;
    run->eflags = cpu->eflags;
    if constexpr ((K & (kLeanPort | kLeanOwnX87)) == 0) ++dr.interpreted_instructions;

    if (cpu->rep.pending && (e->immediate & kStringRepeat)) run->report_exception = RunStringRepeatInBlock(*cpu, *run);
    if (cpu->eip != at + e->length || !cpu->step_completed || cpu->rep.pending ||
        LoopLooksAfterStep(*cpu, flags_before, before))
        return kInterpretedLeave;
    return GoOnAfterStep < L, K == 0 || (K & kLeanWritesMemory) != 0 > (cpu, b);
}

template <RunLoopKind L>
const void* LeanStepOf(uint32_t kind) {
    switch (kind) {
        case kLeanKinds[0]: return reinterpret_cast<const void*>(&InterpretedStep<L, kLeanKinds[0]>);
        case kLeanKinds[1]: return reinterpret_cast<const void*>(&InterpretedStep<L, kLeanKinds[1]>);
        case kLeanKinds[2]: return reinterpret_cast<const void*>(&InterpretedStep<L, kLeanKinds[2]>);
        case kLeanKinds[3]: return reinterpret_cast<const void*>(&InterpretedStep<L, kLeanKinds[3]>);
        case kLeanKinds[4]: return reinterpret_cast<const void*>(&InterpretedStep<L, kLeanKinds[4]>);
        case kLeanKinds[5]: return reinterpret_cast<const void*>(&InterpretedStep<L, kLeanKinds[5]>);
        case kLeanKinds[6]: return reinterpret_cast<const void*>(&InterpretedStep<L, kLeanKinds[6]>);
        case kLeanKinds[7]: return reinterpret_cast<const void*>(&InterpretedStep<L, kLeanKinds[7]>);
        default: return reinterpret_cast<const void*>(&InterpretedStep<L>);
    }
}

// The step for a form of lean kind `kind` in a run loop.
const void* LeanStepFor(RunLoopKind loop, uint32_t kind) {
    switch (loop) {
        case kLoopBasic: return LeanStepOf<kLoopBasic>(kind);
        case kLoopBusTimed: return LeanStepOf<kLoopBusTimed>(kind);
        case kLoopCycleTimed: return LeanStepOf<kLoopCycleTimed>(kind);
        case kLoopFullyTimed: return LeanStepOf<kLoopFullyTimed>(kind);
        case kLoopPentiumTimed: return LeanStepOf<kLoopPentiumTimed>(kind);
    }
    return nullptr;
}

}  // namespace

uint32_t DecodeInterpreted(Cpu& cpu, const uint8_t* code, uint32_t available, uint32_t at, DecodedInstruction& d) {
    const uint8_t* const saved_source = cpu.decode_source;
    const uint32_t saved_length = cpu.decode_source_length, saved_position = cpu.decode_source_position;
    cpu.decode_source = code;
    cpu.decode_source_length = available < 15 ? available : 15;
    cpu.decode_source_position = 0;
    const bool ok = InstructionDecoder::Decode(cpu, d, at, cpu.default_size == 4);
    const uint32_t length = cpu.decode_source_position;
    cpu.decode_source = saved_source;
    cpu.decode_source_length = saved_length;
    cpu.decode_source_position = saved_position;
    return ok && length > 0 && length <= 15 ? length : 0;
}

namespace {

// The entry of an interpreted form of that length.
void FillInterpreted(const DecodedInstruction& d, uint32_t length, DecodeCacheEntry& e) {
    e = DecodeCacheEntry();
    e.run = &InterpretedMark;
    e.length = uint8_t(length);
    e.bytes = kNeutralOpcode;
    e.byte_mask = 0xFF;
    e.segment = 0xFF;
    e.immediate = AlwaysLeaves(d) ? kEndsBlock : 0;
    if (!d.two_byte && StringRepeatsInBlock(d.opcode, d.repeat)) e.immediate |= kStringRepeat;
    e.immediate |= (X87LeanForm(d) | StringLeanForm(d.opcode, d.repeat, d.two_byte)) << kLeanShift;
    if (IsBlockPortForm(d, length)) e.immediate |= (kPortKind << kLeanShift) | PortFormBits(d);
    if (IsBlockX87RegisterForm(d, length))
        e.immediate =
            (e.immediate & ~(0xFFu << kLeanShift)) | ((kLeanX87 | kLeanOwnX87) << kLeanShift) | X87RegisterFormBits(d);
}

}  // namespace

bool InterpretedForm(Cpu& cpu, const uint8_t* code, uint32_t available, uint32_t at, DecodeCacheEntry& e) {
    DecodedInstruction d;
    const uint32_t length = DecodeInterpreted(cpu, code, available, at, d);
    if (!length) return false;
    // A form the cache holds once it has seen it twice is translated by a
    // block made after that: this block ends before it.
    if (!d.two_byte && !d.lock && !d.repeat && DecodeCacheableOpcode(d.opcode) &&
        !DecodeCacheEntryNotForBlocks(d.opcode))
        return false;
    FillInterpreted(d, length, e);
    return true;
}

bool ShadowedForm(Cpu& cpu, const uint8_t* code, uint32_t available, uint32_t at, DecodeCacheEntry& e) {
    DecodedInstruction d;
    const uint32_t length = DecodeInterpreted(cpu, code, available, at, d);
    if (!length) return false;
    FillInterpreted(d, length, e);
    // Its own lean kind alone (the generic step serves any form; this one
    // adds the loop's checks before it). A load of a segment register may
    // open the shadow anew: the block ends after it.
    e.immediate = (e.immediate & ((1u << kLeanShift) - 1)) | ((kLeanShadow | kLeanWritesMemory) << kLeanShift);
    if (!d.two_byte ? (d.opcode == 0x8E || d.opcode == 0x17 || d.opcode == 0xFB) : d.opcode2 == 0xB2)
        e.immediate |= kEndsBlock;
    return true;
}

uint32_t InterpretedFormKey(const Cpu& cpu, const uint8_t* code, uint32_t available) {
    const InstructionPropertyTable& table =
        kInstructionProperties[unsigned(ProcessorClassOf(cpu.is486, cpu.model_has_pentium))];
    uint32_t i = 0, key = 0;
    while (i + 1 < available && table[code[i]].prefix) {
        if (code[i] == 0x66) key |= 1u << 12;
        ++i;
    }
    uint32_t column = code[i];
    if (code[i] == 0x0F && i + 1 < available) {
        key |= 1u << 11;
        column = 256u + code[++i];
    }
    key |= (column & 0xFF) << 3;
    if (table[column].modrm && i + 1 < available) key |= (code[i + 1] >> 3) & 7;
    const BlockTranslator named = table[column].translator;
    if (named != BlockTranslator::kInterpreted && named != BlockTranslator::kEndsBlock) key |= kInterpretedFormDeclined;
    return key;
}

std::string InterpretedFormName(uint32_t key) {
    char text[48];
    const unsigned opcode = (key >> 3) & 0xFF;
    const InstructionProperties& p = PropertiesOf(ProcessorClass::kPentium, key & (1u << 11), uint8_t(opcode));
    std::snprintf(text, sizeof text, "%s%s%02X", key & (1u << 12) ? "66 " : "", key & (1u << 11) ? "0F " : "", opcode);
    std::string name = text;
    if (p.modrm) name += " /" + std::to_string(key & 7);
    name += key & kInterpretedFormDeclined ? " declined" : " no translator";
    return name;
}

bool IsInterpretedForm(const DecodeCacheEntry& e) { return e.run == &InterpretedMark; }

bool InterpretedRepeatsString(const DecodeCacheEntry& e) {
    return IsInterpretedForm(e) && (e.immediate & kStringRepeat) != 0;
}

void FetchedRecord(Cpu& c, uint8_t opcode, uint32_t at) {
    std::memcpy(&c.instr.operand_size, &c.instr_defaults, sizeof(InstrDefaults));
    std::memset(&c.instr.opcode, 0, 8);
    c.instr.opcode = opcode;
    c.instr.address = at;
    c.instr.next_address = at + 1;
    c.instr.immediate = 0;
    c.index_penalty = 0;
    c.far_transfer_size = 0;
    c.instr_cs_base = c.seg[SEG_CS].base;
    c.step_completed = 1;
    c.timing_state.prefix_count = 0;
}

bool InterpretedEndsBlock(const DecodeCacheEntry& e) { return (e.immediate & kEndsBlock) != 0; }

void EmitInterpreted(HostEmitter& h, const DecodeCacheEntry& e, const DynarecBlock& b, RunLoopKind loop,
                     uint8_t* exit_code) {
    EmitInterpretedAs(h, e, b, loop, exit_code, (e.immediate >> kLeanShift) & 0xFF);
}

void EmitInterpretedAs(HostEmitter& h, const DecodeCacheEntry& e, const DynarecBlock& b, RunLoopKind loop,
                       uint8_t* exit_code, uint32_t lean_kind) {
    DynarecRunRecord r;
    const auto at = [&](const void* p) {
        return uint32_t(static_cast<const uint8_t*>(p) - reinterpret_cast<const uint8_t*>(&r));
    };
    const HostEmitter::RunRecordLayout layout = {at(&r.eip),   at(&r.eflags),    at(&r.cycles),    at(&r.limit),
                                                 at(&r.count), at(&r.exit_word), at(&r.slice_base)};
    h.CallStep(LeanStepFor(loop, lean_kind), &e, &b, layout, exit_code,
               (lean_kind & kLeanShadow) ? Dynarec::kExitEnd : Dynarec::kExitNotRun, Dynarec::kExitAfterStep);
}

namespace {

CachedStep CountedCachedHandler(Cpu& cpu, DecodeCacheEntry& e, uint32_t at, uint32_t flags) {
    const CachedStep step = e.run(cpu, e, at, flags);
    // No cycles: the handler declined and the block leaves before it.
    if (step.Cycles() != 0) ++cpu.dynarec->handler_instructions;
    return step;
}

}  // namespace

const void* InterpreterHandlerInBlock() { return reinterpret_cast<const void*>(&CountedCachedHandler); }

const void* InterpretedStepFor(RunLoopKind loop) {
    switch (loop) {
        case kLoopBasic: return reinterpret_cast<const void*>(&InterpretedStep<kLoopBasic>);
        case kLoopBusTimed: return reinterpret_cast<const void*>(&InterpretedStep<kLoopBusTimed>);
        case kLoopCycleTimed: return reinterpret_cast<const void*>(&InterpretedStep<kLoopCycleTimed>);
        case kLoopFullyTimed: return reinterpret_cast<const void*>(&InterpretedStep<kLoopFullyTimed>);
        case kLoopPentiumTimed: return reinterpret_cast<const void*>(&InterpretedStep<kLoopPentiumTimed>);
    }
    return nullptr;
}
