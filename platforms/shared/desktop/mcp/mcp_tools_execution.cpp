// Execution and processor tools: run state, reset, status, the register
// file and the x87 unit, and the program console.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "front/config.h"
#include "cpu/cpu.h"
#include "cpu/x87/fpu.h"
#include "devices/guest_port.h"
#include "front/emu.h"
#include "front/emu_game.h"
#include "dos/game_session.h"
#include "debug/debug_cpu.h"
#include "machine/korvane_core.h"
#include "media/media.h"
#include "base/log.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_helpers.h"
#include "mcp/mcp_tool_record.h"
#include "mcp/mcp_server.h"
#include "mcp/mcp_address.h"
#include "base/string_util.h"

using nlohmann::json;

namespace {

// Replaces whatever a handler has put in result with an object holding only "error", so a failed
// call carries no half-filled fields. It returns the same reference, which lets a handler refuse
// and leave in one statement. RunToggleFastForward looks for that key to tell failure from
// success.
json& Fail(json& result, const std::string& text) {
    result = json::object({{"error", text}});
    return result;
}

// One attribute bit, two readings: for CS it gives the default code size, for SS whether the stack
// works with ESP or SP. GetI386Status reports it as 32 or 16, and SegOffset picks the width of an
// offset by it.
bool Is32(const CpuSegment& s) { return (s.attributes & SEGA_BIG) != 0; }

// In a 16-bit segment the offset is cut to its low word, so an EIP of 0x00010005 is shown as 0005.
// A 32-bit segment shows all eight digits.
std::string SegOffset(const CpuSegment& s, uint32_t offset) {
    return mcp_hex(s.selector, 4) + ":" + (Is32(s) ? mcp_hex32(offset) : mcp_hex(offset & 0xFFFF, 4));
}

// Takes a copy and changes only ASCII A to Z, by adding 32 ('A' 65 becomes 'a' 97). Other bytes
// pass through, and no locale plays a part.
std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return s;
}

// Indexed directly by the speed number, so its length has to agree with the upper bound
// SetFastForwardSpeed tests: five names for speeds 0 to 4.
const char* const kFastForwardNames[] = {"1.5x", "2x", "2.5x", "3x", "Unlimited"};

}  // namespace

// ---------------------------------------------------------------------------
// Execution

json& McpToolContext::DebugGetStatus(json& result) {
    // A null core gives a null view too, so this one test also covers the uses of core further
    // down.
    const Cpu* view = core != nullptr ? core->CpuView() : nullptr;
    if (view == nullptr) return Fail(result, "Core not initialized");
    const Cpu& cpu = *view;
    // The segment array is in x86 encoding order, as the table in GetI386Status spells out: 0 ES,
    // 1 CS, 2 SS, 3 DS, 4 FS, 5 GS.
    const CpuSegment& cs = cpu.seg[1];
    result = json::object();
    // A stop is pending while the debugger stands where it stopped; a
    // run-to stop is no breakpoint hit, but says where it is.
    const bool stopped = mcp_machine_paused(this) && core->debugger.just_stopped;
    const bool run_to = stopped && core->debugger.stopped_at_run_to;
    const bool pending = stopped && !run_to && core->debugger.hit_pending;
    result["at_breakpoint"] = pending;
    // pc is the linear address, the CS base plus EIP, while logical_pc keeps the pair. With base
    // 0xF0000 and EIP 0xFFF0, pc is 0xFFFF0 and logical_pc has F000 (in real mode) and FFF0.
    result["pc"] = mcp_hex32(cs.base + cpu.eip);
    result["logical_pc"] = SegOffset(cs, cpu.eip);
    result["mode"] = Lower(mcp_cpu_mode_name(static_cast<int>(cpu.mode)));
    result["halted"] = cpu.halted != 0;
    result["paused"] = mcp_machine_paused(this);
    // The step tools answer at once: this tells whether the step (or a
    // step out or run-to) has yet to happen.
    const EmuDebugRunState run_state = core->debugger.run_state;
    // Run state counts only while the machine is not paused: once it has stopped, a step state
    // still standing there must not make a polling caller wait on.
    result["stepping"] =
        !mcp_machine_paused(this) && (run_state == EmuDebugRunState::kStepInto ||
                                      run_state == EmuDebugRunState::kStepOver || core->debugger.run_to_active != 0);
    // run_to and pending exclude each other, and with neither set there is no "breakpoint" key at
    // all. The run-to case copies the pc field, so that field has to be filled in before this
    // point.
    if (run_to) {
        result["breakpoint"] = json::object({{"kind", "run_to"}, {"space", "linear"}, {"address", result["pc"]}});
    } else if (pending) {
        result["breakpoint"] = mcp_breakpoint_summary(this, cpu.debug_state.hit);
    }
    result["media_loading"] = emu_media_loading.load() == 1;
    result["media_ready"] = mcp_media_ready(this);
    result["powered_on"] = core->powered != 0;
    result["frame"] = emu_frame_count;
    return result;
}

// Both refusals over the boot device and the one over the core come before anything is changed, so
// a failed call leaves the machine and the debugger setting as they were.
json& McpToolContext::DebugReset(json& result, const std::string& boot, const json& stop_at_start) {
    // Zero is what SetBootDevice gets when the caller names no device. The names below are matched
    // exactly, so a different case or an added space is refused.
    int32_t device = 0;
    if (!boot.empty()) {
        if (boot == "floppy1")
            device = 1;
        else if (boot == "floppy2")
            device = 2;
        else if (boot == "hard_disk")
            device = 3;
        else if (boot == "cdrom")
            device = 4;
        else
            return Fail(result, "Unknown boot device");
    }
    if (core == nullptr) return Fail(result, "Core not initialized");
    // Only the CD-ROM choice is tested against the fitted hardware. The view is asked of core, so
    // the null test has to stand before it.
    if (device == 4 && core->CdRomDriveView() == nullptr) return Fail(result, "No CD-ROM drive is fitted");
    // emu_reset takes no arguments, so the boot choice and the configuration have to be in the
    // core before it is called.
    core->SetBootDevice(device);
    core->AdoptConfigurationUnlessRestart();
    emu_reset();
    // Only a JSON boolean sets the run state. A null or other value leaves the state that
    // emu_reset produced. Setting it after the reset makes the caller's choice the last one
    // written, and either boolean switches the debugger on, since the run state belongs to it.
    if (stop_at_start.is_boolean()) {
        config_debug.Debug = true;
        core->DebugSetRunState(stop_at_start.get<bool>() ? EmuDebugRunState::kBreak : EmuDebugRunState::kRunning);
    }
    mcp_release_injected_input(this, [](int code) { emu_pc_key_up(code); });
    result = json::object({{"success", true}});
    // Adds to the object made just above, so it has to follow that assignment, which would
    // otherwise wipe the field out.
    mcp_set_paused_field(this, stop_at_start, result);
    return result;
}

json& McpToolContext::SetFastForwardSpeed(json& result, uint32_t speed) {
    // speed is unsigned, so the upper bound is enough to keep the name lookup inside its table. A
    // refused speed leaves config_emulator untouched.
    if (speed > 4) {
        Log::Print("[MCP] SetFastForwardSpeed failed: Invalid speed %d", static_cast<int>(speed));
        return Fail(result, "Invalid speed (must be 0-4: 0=1.5x, 1=2x, 2=2.5x, 3=3x, 4=Unlimited)");
    }
    // FFWD and ffwd are two settings that differ only in case: FFWD holds the speed index 0 to 4,
    // ffwd in ToggleFastForward holds on or off. Choosing a speed here does not turn fast forward
    // on.
    config_emulator.FFWD = static_cast<int>(speed);
    result = json::object({{"success", true}, {"speed", speed}, {"speed_name", kFastForwardNames[speed]}});
    return result;
}

json& McpToolContext::ToggleFastForward(json& result, bool enabled) {
    // Despite the name, the method stores the state it is given rather than flipping the old one.
    // The GUI action takes no argument, so the flag has to be written before the call.
    config_emulator.ffwd = enabled;
    // As the menu's item: the sound stops holding the machine to real time
    // and the swap interval is let go while fast forward lasts.
    gui_action_toggle_fast_forward();
    result = json::object({{"success", true}, {"enabled", enabled}, {"speed", config_emulator.FFWD}});
    return result;
}

// ---------------------------------------------------------------------------
// Processor

json& McpToolContext::GetI386Status(json& result) {
    const Cpu* view = core != nullptr ? core->CpuView() : nullptr;
    if (view == nullptr) return Fail(result, "Core not initialized");
    const Cpu& c = *view;
    // The AC flag first appears with the 486, so a non-zero mask marks a 486 or later. Together
    // with the Pentium flag this sorts the processor into three tiers, which decide whether ac,
    // the later CR0 bits, CR4, the TSC, the MSRs and the test registers appear.
    const bool is486 = c.eflags_ac_mask != 0;
    const bool pentium = c.model_has_pentium != 0;
    result = json::object();
    // The order is the x86 register encoding, not alphabetical: EBX is number 3 and ESP number 4.
    // The ss_esp field below relies on it when it reads regs[4].
    static const char* const kRegs[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
    for (int i = 0; i < 8; ++i) result[kRegs[i]] = mcp_hex32(c.regs[i]);
    result["eip"] = mcp_hex32(c.eip);
    result["eflags"] = mcp_hex32(c.eflags);
    json flags = json::object();
    // Positions are those of EFLAGS. IOPL, a two-bit field at 12 and 13, is reported as a number
    // further down, and AC is added only where the processor has it.
    static const struct {
        const char* name;
        int bit;
    } kFlags[] = {{"cf", 0}, {"pf", 2},  {"af", 4},  {"zf", 6},  {"sf", 7},  {"tf", 8},
                  {"if", 9}, {"df", 10}, {"of", 11}, {"nt", 14}, {"rf", 16}, {"vm", 17}};
    for (const auto& f : kFlags) flags[f.name] = ((c.eflags >> f.bit) & 1) != 0;
    if (is486) flags["ac"] = ((c.eflags >> 18) & 1) != 0;
    result["flags"] = flags;
    const CpuSegment& cs = c.seg[1];
    const CpuSegment& ss = c.seg[2];
    result["cs_eip"] = SegOffset(cs, c.eip);
    result["ss_esp"] = SegOffset(ss, c.regs[4]);
    AddressTranslation t;
    // The 1 is the index of CS. Linear and physical have valid flags of their own, so one can be
    // known without the other. An unknown address is the JSON number 0, not a hex string, which
    // keeps it apart from a real address of zero.
    core->ResolveCpuAddress(1, c.eip, &t);
    result["linear_pc"] = t.linear_valid ? json(mcp_hex32(t.linear)) : json(0);
    result["physical_pc"] = t.physical_valid ? json(mcp_hex32(t.physical)) : json(0);
    result["cr0"] = mcp_hex32(c.cr0);
    result["cr2"] = mcp_hex32(c.cr2);
    result["cr3"] = mcp_hex32(c.cr3);
    // A missing cycle counter counts as 0. The sum is modulo 2^64, so an offset of -300 on a
    // counter of 1000 gives 700. It is worked out once so that the tsc field and MSR 10h in the
    // same answer agree.
    uint64_t tsc = (c.cycle_counter != nullptr ? *c.cycle_counter : 0) + static_cast<uint64_t>(c.tsc_offset);
    if (pentium) {
        result["cr4"] = mcp_hex32(c.cr4);
        result["tsc"] = mcp_format_hex(tsc, 16);
    }
    json cr0 = json::object();
    // late marks the CR0 bits that came with the 486. On a 386 they are left out of the answer
    // rather than shown as false, so a caller can tell "clear" from "not there".
    static const struct {
        const char* name;
        int bit;
        bool late;
    } kCr0[] = {{"pe", 0, false}, {"mp", 1, false},  {"em", 2, false}, {"ts", 3, false},
                {"et", 4, false}, {"pg", 31, false}, {"ne", 5, true},  {"wp", 16, true},
                {"am", 18, true}, {"nw", 29, true},  {"cd", 30, true}};
    for (const auto& f : kCr0) {
        if (!f.late || is486) cr0[f.name] = ((c.cr0 >> f.bit) & 1) != 0;
    }
    result["cr0_flags"] = cr0;
    result["mode"] = Lower(mcp_cpu_mode_name(static_cast<int>(c.mode)));
    result["cpl"] = c.cpl;
    // Two bits wide: EFLAGS of 0x3202 shifted right by 12 leaves 3, so IOPL is 3.
    result["iopl"] = (c.eflags >> 12) & 3;
    result["code_size"] = Is32(cs) ? 32 : 16;
    result["stack_size"] = Is32(ss) ? 32 : 16;
    // Without a recorded exception the field is null rather than absent. error_code is there only
    // for an exception that pushed one, so a code of 0 is not mistaken for none.
    if (c.debug_state.last_exception_valid) {
        uint8_t v = c.debug_state.last_exception_record_vector;
        char name[16], description[64];
        debug_vector_name(v, name, description, true, kDebugVectorException);
        json e = json::object({{"vector", mcp_hex(v, 2)},
                               {"name", name},
                               {"description", description},
                               {"return_address", mcp_hex(c.debug_state.last_exception_cs, 4) + ":" +
                                                      mcp_hex32(c.debug_state.last_exception_eip)}});
        if (c.debug_state.last_exception_has_code) e["error_code"] = mcp_hex(c.debug_state.last_exception_code, 4);
        result["last_exception"] = e;
    } else {
        result["last_exception"] = nullptr;
    }
    result["halted"] = c.halted != 0;
    result["shutdown"] = c.shutdown != 0;
    json segments = json::array();
    // Listed in the order a reader expects, so the name and the array index have to travel
    // together: CS comes first here but is entry 1, and ES is third but is entry 0.
    static const struct {
        const char* name;
        int index;
    } kSegs[] = {{"CS", 1}, {"DS", 3}, {"ES", 0}, {"SS", 2}, {"FS", 4}, {"GS", 5}};
    for (const auto& s : kSegs) {
        const CpuSegment& g = c.seg[s.index];
        segments.push_back(json::object({{"name", s.name},
                                         {"selector", mcp_hex(g.selector, 4)},
                                         {"base", mcp_hex32(g.base)},
                                         {"limit", mcp_hex32(g.limit)},
                                         {"access", mcp_hex(g.attributes, 4)},
                                         {"dpl", g.dpl},
                                         {"present", (g.attributes & SEGA_PRESENT) != 0},
                                         {"size", Is32(g) ? 32 : 16}}));
    }
    result["segments"] = segments;
    result["gdtr"] = json::object({{"base", mcp_hex32(c.gdtr_base)}, {"limit", mcp_hex(c.gdtr_limit, 4)}});
    result["idtr"] = json::object({{"base", mcp_hex32(c.idtr_base)}, {"limit", mcp_hex(c.idtr_limit, 4)}});
    // LDTR and TR share this shape, which leaves out the present and size fields of the ordinary
    // segments. A caller can still work out presence from the access value.
    auto system_segment = [](const CpuSegment& g) {
        return json::object({{"selector", mcp_hex(g.selector, 4)},
                             {"base", mcp_hex32(g.base)},
                             {"limit", mcp_hex32(g.limit)},
                             {"access", mcp_hex(g.attributes, 4)},
                             {"dpl", g.dpl}});
    };
    result["ldtr"] = system_segment(c.ldtr);
    result["tr"] = system_segment(c.tr);
    // DR4 and DR5 are left out because x86 has no such registers of its own: the numbers are
    // aliases of DR6 and DR7, or invalid.
    result["debug_registers"] = json::object({{"dr0", mcp_hex32(c.dr[0])},
                                              {"dr1", mcp_hex32(c.dr[1])},
                                              {"dr2", mcp_hex32(c.dr[2])},
                                              {"dr3", mcp_hex32(c.dr[3])},
                                              {"dr6", mcp_hex32(c.dr[6])},
                                              {"dr7", mcp_hex32(c.dr[7])}});
    // The Pentium dropped the TR registers and has model-specific registers in their place, so
    // test_registers is null there and msrs appears. Earlier processors get test_registers and no
    // msrs key.
    if (pentium) {
        result["test_registers"] = nullptr;
        json msrs = json::object();
        for (int i = 0; i <= 0x13; ++i) {
            // Bit i of the mask lets register i through. The clear bits are 3, 0Ah and 0Fh, so 17
            // of the 20 indexes are reported. Index 10h is the time stamp counter and takes the
            // value computed above, not the entry in the msrs array.
            if (((0xF7BF7u >> i) & 1) == 0) continue;
            msrs[mcp_hex(static_cast<uint32_t>(i), 2)] = mcp_format_hex(i == 0x10 ? tsc : c.msrs[i], 16);
        }
        result["msrs"] = msrs;
    } else {
        // TR6 and TR7 exist from the 386 on, TR3 to TR5 only on the 486. The array holds those
        // three from index 0, so TR3 is tr3_5[0].
        json tests = json::object({{"tr6", mcp_hex32(c.tr6)}, {"tr7", mcp_hex32(c.tr7)}});
        if (is486) {
            tests["tr3"] = mcp_hex32(c.tr3_5[0]);
            tests["tr4"] = mcp_hex32(c.tr3_5[1]);
            tests["tr5"] = mcp_hex32(c.tr3_5[2]);
        }
        result["test_registers"] = tests;
    }
    // The guest instructions run since power-on, how many of them ran as
    // compiled host code and how many a block ran through the interpreter's
    // routines inside itself, and those two as shares (zero while it is
    // off); the counts let a caller take the shares over a stretch of its
    // own.
    const auto four_places = [](double share) { return std::floor(share * 10000.0 + 0.5) / 10000.0; };
    result["recompiler"] = json::object({{"enabled", c.DynarecEnabled()},
                                         {"instructions", c.instructions_run},
                                         {"compiled_instructions", c.compiled_instructions_run},
                                         {"interpreted_in_block_instructions", c.interpreted_in_block_run},
                                         {"compiled_share", four_places(c.CompiledShare())},
                                         {"interpreted_in_block_share", four_places(c.InterpretedInBlockShare())}});
    // The running configuration has to have the unit fitted as well as the core having a view of
    // it; otherwise fpu is null. GetFpuStatus fills a separate object, because it overwrites the
    // one it is given.
    if (core->FpuView() != nullptr && core->running_config.fpu_present) {
        json fpu;
        GetFpuStatus(fpu);
        result["fpu"] = fpu;
    } else {
        result["fpu"] = nullptr;
    }
    return result;
}

json& McpToolContext::GetFpuStatus(json& result) {
    // No view means a null answer and not an error object, unlike the other status methods, so a
    // caller has to test for null.
    result = nullptr;
    const Fpu* view = core != nullptr ? core->FpuView() : nullptr;
    if (view == nullptr) return result;
    const Fpu& f = *view;
    uint16_t cw = f.control_word, sw = f.status_word;
    uint16_t tag = f.GetTagWord();
    // TOP is the three-bit field at bits 11 to 13 of the status word and names the physical
    // register that is ST(0) now. A status word of 0x3000 gives 6.
    int top = (sw >> 11) & 7;
    static const char* const kTags[] = {"valid", "zero", "special", "empty"};
    result = json::object();
    result["control"] = mcp_hex(cw, 4);
    result["masks"] = json::object({{"im", (cw & 1) != 0},
                                    {"dm", (cw & 2) != 0},
                                    {"zm", (cw & 4) != 0},
                                    {"om", (cw & 8) != 0},
                                    {"um", (cw & 16) != 0},
                                    {"pm", (cw & 32) != 0}});
    result["precision"] = Lower(debug_x87_precision_name(cw));
    result["rounding"] = Lower(debug_x87_rounding_name(cw));
    result["status"] = mcp_hex(sw, 4);
    result["top"] = top;
    // The condition codes are not contiguous: C0 to C2 are bits 8 to 10, but C3 is bit 14, on the
    // far side of TOP.
    result["conditions"] = json::object(
        {{"c0", (sw & 0x100) != 0}, {"c1", (sw & 0x200) != 0}, {"c2", (sw & 0x400) != 0}, {"c3", (sw & 0x4000) != 0}});
    result["exceptions"] = json::object({{"ie", (sw & 1) != 0},
                                         {"de", (sw & 2) != 0},
                                         {"ze", (sw & 4) != 0},
                                         {"oe", (sw & 8) != 0},
                                         {"ue", (sw & 16) != 0},
                                         {"pe", (sw & 32) != 0},
                                         {"sf", (sw & 64) != 0},
                                         {"es", (sw & 128) != 0},
                                         {"busy", (sw & 0x8000) != 0}});
    result["tag"] = mcp_hex(tag, 4);
    json stack = json::array();
    for (int i = 0; i < 8; ++i) {
        // Registers and tags are stored by physical number, while the list runs from ST(0). With
        // top at 6, ST(3) is (6 + 3) & 7 = 1, so its tag is in bits 2 and 3 of the tag word. The
        // mask makes the stack wrap past register 7.
        int reg = (top + i) & 7;
        int t = (tag >> (reg * 2)) & 3;
        const Float80& v = f.registers[reg];
        char value[64];
        debug_format_x87_value(v.sign_exponent, v.significand, value);
        // raw is all 80 bits as 20 digits: sign and exponent, then the high and low halves of the
        // significand, so 1.0 reads 3FFF8000000000000000. An empty register has a null value but
        // still shows raw, since its old bits remain there.
        stack.push_back(
            json::object({{"st", i},
                          {"register", reg},
                          {"tag", kTags[t]},
                          {"raw", mcp_hex(v.sign_exponent, 4) + mcp_hex32(static_cast<uint32_t>(v.significand >> 32)) +
                                      mcp_hex32(static_cast<uint32_t>(v.significand))},
                          {"value", t == 3 ? json() : json(value)}}));
    }
    result["stack"] = stack;
    result["last_instruction"] = mcp_hex(f.instruction_selector, 4) + ":" + mcp_hex32(f.instruction_pointer);
    // The x87 keeps only 11 bits of an opcode: the low three of the first byte and the whole
    // second byte. The first byte is put back by adding D8h, so a stored 0x1E8 gives D9 E8.
    result["last_opcode"] = mcp_hex(0xD8u + ((f.last_opcode >> 8) & 7), 2) + " " + mcp_hex(f.last_opcode & 0xFFu, 2);
    result["last_operand"] = mcp_hex(f.data_selector, 4) + ":" + mcp_hex32(f.data_pointer);
    return result;
}

// Reads the console as one endless stream in which a position is the count of bytes written before
// it. The caller passes the last answer's next as since. Nothing is consumed, so several readers
// can each keep a position of their own.
json& McpToolContext::GetProgramOutput(json& result, uint64_t since, int64_t max_bytes) {
    // A limit outside 1 to 65536 is pulled to the nearer end rather than refused. The lower end of
    // 1 means that a call with output waiting makes progress, so a loop on has_more ends.
    if (max_bytes < 1) max_bytes = 1;
    if (max_bytes > 65536) max_bytes = 65536;
    uint64_t total = 0;
    std::string text;
    uint64_t next = since;
    if (const GuestPort* port = core != nullptr ? core->GuestPortView() : nullptr) {
        const BiosDebugConsole& ring = port->console;
        total = ring.total;
        uint32_t held = ring.count > BiosDebugConsole::kRingSize ? BiosDebugConsole::kRingSize : ring.count;
        // The first position still in the ring. Taking the smaller of held and total keeps the
        // unsigned subtraction from wrapping. With 10000 bytes written and 4096 held, it is 5904.
        uint64_t oldest = total - (held < total ? held : total);
        // A reader that fell behind is moved up to the oldest byte still held. With oldest at
        // 5904, a since of 100 starts there. The caller can see the gap, because next minus the
        // length of text is then larger than since.
        uint64_t start = since > oldest ? since : oldest;
        // With nothing new, text stays empty and next is the since that was passed in.
        if (start < total) {
            uint64_t n = total - start;
            if (n > static_cast<uint64_t>(max_bytes)) n = static_cast<uint64_t>(max_bytes);
            // Position p of the stream lies held - (total - p) bytes into the ring.
            uint64_t skip = held - (total - start);
            text.reserve(n);
            for (uint64_t i = 0; i < n; ++i) {
                // ring.start is where the oldest byte lies, and the modulo carries the copy over
                // the end of the buffer.
                text.push_back(static_cast<char>(ring.text[(ring.start + skip + i) % BiosDebugConsole::kRingSize]));
            }
            next = start + n;
        }
    }
    result = json::object({{"text", text}, {"next", next}, {"written", total}, {"has_more", next < total}});
    return result;
}

// Success means that the rebuild and boot were accepted, not that the program has run. The outcome
// is read later through GetProgramStatus.
json& McpToolContext::RunProgram(json& result, const std::string& command, bool stop_at_entry) {
    const GameSession* game = emu_game_session();
    if (game == nullptr || !emu_game_is_open()) return Fail(result, "No game is open");
    // Nothing to run is a refusal, not a boot to the prompt reported as a run.
    if (command.find_first_not_of(" \t") == std::string::npos && game->merged.fields.exe.empty())
        return Fail(result, "The game's descriptor names no program: give the command to run");
    // Passing the address of the command asks for this command even when it is empty; RelaunchGame
    // passes a null pointer instead. The relaunch can still refuse after the checks above, so its
    // result is tested too.
    if (!emu_program_relaunch(&command, stop_at_entry)) return Fail(result, "No game is open");
    result = json::object({{"success", true},
                           {"command", command.empty() ? std::string("the descriptor's program") : command},
                           {"stop_at_entry", stop_at_entry},
                           {"note",
                            "The game's disk is rebuilt from its folder and the machine boots: poll "
                            "get_program_status until state is running or exited"}});
    return result;
}

json& McpToolContext::RelaunchGame(json& result) {
    // With no command or stop choice of its own, this passes a null command and takes the
    // stop-at-entry choice from the stored option.
    if (!emu_program_relaunch(nullptr, emu_program_stop_at_entry_option())) return Fail(result, "No game is open");
    result = json::object(
        {{"success", true}, {"note", "Rebuilding the game's disk from its folder and running its program again"}});
    return result;
}

json& McpToolContext::GetProgramStatus(json& result) {
    ProgramStatus st;
    emu_get_program_status(st);
    static const char* const kStates[] = {"none", "running", "exited"};
    const GuestPort* port = core != nullptr ? core->GuestPortView() : nullptr;
    // Folds any integer into 0 to 2, since % in C++ keeps the sign: -1 gives -1, then 2 after
    // adding 3, and 3 gives 0. The lookup therefore stays inside the table whatever state holds.
    result = json::object({{"state", kStates[((st.state % 3) + 3) % 3]},
                           {"runs", st.runs},
                           {"output_bytes", port ? port->console.total : 0}});
    // Before the first run there is nothing to say about a program, so the answer ends with state,
    // runs and output_bytes. A caller must not count on the later keys being there.
    if (st.runs == 0) return result;
    result["path"] = st.path;
    result["host_path"] = st.host_path;
    result["psp"] = mcp_hex(st.psp, 4);
    result["entry"] = mcp_hex(st.cs, 4) + ":" + mcp_hex(st.ip, 4);
    result["stack"] = mcp_hex(st.ss, 4) + ":" + mcp_hex(st.sp, 4);
    result["load_segment"] = mcp_hex(st.load_segment, 4);
    result["base"] = mcp_hex(st.base, 8);
    // Tells a caller whether base is a reported value. The two selectors below appear only when it
    // is.
    result["base_reported"] = st.base_reported;
    result["code_size"] = st.code_size;
    result["coff"] = (st.flags & 0x04) != 0;
    if (st.base_reported) {
        result["code_selector"] = mcp_hex(st.code_selector, 4);
        result["data_selector"] = mcp_hex(st.data_selector, 4);
    }
    if (!st.symbol_file.empty()) {
        result["symbol_file"] = st.symbol_file;
        result["symbols"] = st.symbols;
    }
    // Exit details are given only for state 2, so a running program does not show an exit code
    // that could be taken for its own.
    if (st.state == 2) {
        result["exit_code"] = st.exit_code;
        const int t = st.termination;
        static const char* const kTypes[] = {"normal", "ctrl_c", "critical_error", "resident"};
        // 0 to 3 are the termination types DOS returns with an exit code. 255 is outside that set
        // and stands for a program that was not loaded, the only case where the error text is
        // added. Other values are reported as unknown.
        result["termination"] = t >= 0 && t <= 3 ? kTypes[t] : (t == 255 ? "not_loaded" : "unknown");
        if (t == 255 && !st.error.empty()) result["error"] = st.error;
    }
    return result;
}

json& McpToolContext::GetDosStatus(json& result) {
    const GuestPort* port = core != nullptr ? core->GuestPortView() : nullptr;
    // The DOS pointers used below come from the guest, so nothing is read through them until the
    // port marks them valid.
    if (port == nullptr || !port->dos_info_valid)
        return Fail(result, "DOS has not been reported yet: run a program through ZAZAVA first");
    // Real-mode far pointers: conventional memory is read at segment * 16 + offset.
    auto peek = [&](uint32_t address, uint8_t* out) { return core->PeekPhysical(address & 0xFFFFF, out); };
    // Reads a little-endian word as two single bytes, each address masked to 20 bits by peek, so a
    // word at FFFFFh takes its high byte from address 0. out is written only if both reads
    // succeed.
    auto peek16 = [&](uint32_t address, uint16_t* out) {
        uint8_t lo = 0, hi = 0;
        if (!peek(address, &lo) || !peek(address + 1, &hi)) return false;
        *out = static_cast<uint16_t>(lo | (hi << 8));
        return true;
    };
    // Takes a far pointer packed as segment in the high word and offset in the low: 0x00700010
    // becomes 0x700 + 0x10 = 0x710.
    auto linear = [](uint32_t far) { return ((far >> 16) << 4) + (far & 0xFFFF); };
    const uint16_t version = port->dos_version;
    result = json::object();
    // The major version is in the low byte and the minor in the high, as DOS returns them in AL
    // and AH: 0x1606 gives 6.22.
    result["dos_version"] = std::to_string(version & 0xFF) + "." + std::to_string(version >> 8);
    result["list_of_lists"] = mcp_hex(port->list_of_lists >> 16, 4) + ":" + mcp_hex(port->list_of_lists & 0xFFFF, 4);
    uint8_t indos = 0;
    // A failed read is reported as 0, the same as DOS not being busy.
    if (!peek(linear(port->indos), &indos)) indos = 0;
    result["indos"] = indos;
    json blocks = json::array();
    bool valid = true;
    uint64_t free_bytes = 0, largest = 0;
    uint16_t mcb = 0;
    // DOS keeps the segment of the first memory control block in the word just before the list of
    // lists. If that word can't be read, the loop does not run: memory_blocks is empty and
    // chain_valid false.
    valid = peek16(linear(port->list_of_lists) - 2, &mcb);
    // A damaged chain could loop: conventional memory holds at most 40960 blocks.
    for (int n = 0; valid && n < 40960; ++n) {
        const uint32_t at = static_cast<uint32_t>(mcb) << 4;
        uint8_t signature = 0;
        uint16_t owner = 0, paragraphs = 0;
        // A control block has its signature at offset 0, the owner at 1 and the size in paragraphs
        // at 3. 'M' means more follow and 'Z' is the last. An unreadable block or another
        // signature ends the walk with chain_valid false, but the blocks found so far are still
        // returned.
        if (!peek(at, &signature) || !peek16(at + 1, &owner) || !peek16(at + 3, &paragraphs) ||
            (signature != 'M' && signature != 'Z')) {
            valid = false;
            break;
        }
        // The size is that of the memory after the control block, without the 16 bytes of the
        // block itself: 0x10 paragraphs are 256 bytes.
        json b = json::object({{"mcb", mcp_hex(mcb, 4)},
                               {"owner", mcp_hex(owner, 4)},
                               {"paragraphs", paragraphs},
                               {"bytes", static_cast<uint32_t>(paragraphs) * 16}});
        // Owner 0 marks a free block. The total can be spread over several blocks, so the largest
        // is kept too: DOS gives out memory in one piece, and that figure limits a single
        // allocation.
        if (owner == 0) {
            b["free"] = true;
            free_bytes += static_cast<uint64_t>(paragraphs) * 16;
            largest = std::max<uint64_t>(largest, static_cast<uint64_t>(paragraphs) * 16);
        }
        // Owner 8 is DOS itself, so the name field is not read for it.
        if (owner == 8) {
            b["owner_name"] = "DOS";
        } else {
            std::string name;
            // The name takes up to eight bytes from offset 8 and ends at the first one that is
            // unreadable or not printable ASCII. A block whose first byte fails gets no
            // owner_name, which keeps stray bytes out of the JSON text.
            for (uint32_t i = 0; i < 8; ++i) {
                uint8_t c = 0;
                if (!peek(at + 8 + i, &c) || c < 0x20 || c > 0x7E) break;
                name.push_back(static_cast<char>(c));
            }
            if (!name.empty()) b["owner_name"] = name;
        }
        blocks.push_back(std::move(b));
        if (signature == 'Z') break;
        // The next control block lies just past this one's memory, and the 1 steps over the
        // control block itself: 0x0253 with 0x10 paragraphs leads to 0x0264. The sum is cut to 16
        // bits, so a damaged size can lead backwards; the loop's limit ends such a walk.
        mcb = static_cast<uint16_t>(mcb + paragraphs + 1);
    }
    result["memory_blocks"] = std::move(blocks);
    result["chain_valid"] = valid;
    result["free_bytes"] = free_bytes;
    result["largest_free_bytes"] = largest;
    if (port->state == 1) result["program_psp"] = mcp_hex(port->psp, 4);
    return result;
}

// The records of this family, in tool list order.

namespace {

using namespace mcp_schema;
using namespace mcp_tool_args;

// Only finds out whether the address parses; the parsed value is dropped. ParseAddressArg gets
// result so that it can put its refusal there.
bool CheckRunToCursor(McpToolContext* context, const json& args, json& result) {
    McpParsedAddress address;
    return ParseAddressArg(context, args, "address", address, result);
}

// Tests that the arguments fit together and parse, without setting anything: the parsed values are
// local and dropped. On failure result holds the message and the return is false.
bool CheckBreakpoints(McpToolContext* context, const json& args, json& result) {
    std::string action = StringArg(args, "action");
    // These actions work on the whole list and need no target, so other arguments are not looked
    // at. The remaining actions have to name one breakpoint.
    if (action == "list" || action == "disable_all" || action == "enable_all") {
        return true;
    }
    // Adds up the three tests, so 0 means no target and 2 or 3 an ambiguous one. After this, a
    // call without an address is known to have exactly one of vector and irq.
    int given = Has(args, "address") + Has(args, "vector") + Has(args, "irq");
    if (given != 1) {
        result = Error("Give exactly one of address, vector or irq");
        return false;
    }
    if (!Has(args, "address")) {
        if (Has(args, "irq") && Has(args, "source")) {
            result = Error("source goes with vector, not irq");
            return false;
        }
        if (Has(args, "end_address") || Has(args, "type") || Has(args, "space")) {
            result = Error("end_address, type and space go with address");
            return false;
        }
        return true;
    }
    if (Has(args, "source")) {
        result = Error("source goes with vector");
        return false;
    }
    uint8_t kind = 0, space = 0;
    std::string message;
    // Has to come before the addresses are parsed, because the space it finds decides how their
    // text is read: SR:offset makes sense for linear, a port number for io.
    if (!McpToolDispatcher::ParseBreakpointType(args, kind, space, message)) {
        result = Error(message);
        return false;
    }
    uint32_t address = 0, end = 0;
    if (!McpToolDispatcher::ParseBreakpointAddress(context, args["address"], space, address, message)) {
        result = Error(message);
        return false;
    }
    // Without an end_address the breakpoint covers one address, so the order test below passes by
    // itself.
    end = address;
    if (Has(args, "end_address") &&
        !McpToolDispatcher::ParseBreakpointAddress(context, args["end_address"], space, end, message)) {
        result = Error(message);
        return false;
    }
    // Only set is held to the order of the range. The end is inclusive, so equal addresses are a
    // valid range of one.
    if (action == "set" && address > end) {
        result = Error("address must be <= end_address");
        return false;
    }
    return true;
}

// The speed goes first and into a scratch object: if it is refused, the error is returned before
// fast forward is switched, and if it is accepted, ToggleFastForward writes the answer and gives
// the new speed in it.
void RunToggleFastForward(McpToolContext* context, const json& args, json& result) {
    if (Has(args, "speed")) {
        json speed;
        int64_t value = IntArg(args, "speed", 0);
        // A plain cast to 32 bits would turn 4294967297 into 1, a valid speed. Values below 0 or
        // above the 32-bit range become 0xFFFFFFFF instead, which SetFastForwardSpeed refuses.
        context->SetFastForwardSpeed(
            speed, value < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(value > 0xFFFFFFFF ? 0xFFFFFFFF : value));
        if (speed.contains("error")) {
            result = speed;
            return;
        }
    }
    auto enabled = args.find("enabled");
    // A missing or non-boolean enabled counts as off. The type is tested before get, which would
    // throw on a value of another type.
    context->ToggleFastForward(result, enabled != args.end() && enabled->is_boolean() && enabled->get<bool>());
}

}  // namespace

// The table is a function-local static, built on the first call, so the span stays valid after the
// return. Fields a record leaves out take the defaults of McpToolRecord. debug_step_frame names a
// pump instead of a run function, since its work lasts over many frames.
std::span<const McpToolRecord> mcp_execution_tools() {
    static const McpToolRecord kTools[] = {
        {.name = "debug_pause",
         .title = "Debug Pause",
         .description = "Pause at the current instruction and enter the debugger.",
         .annotations = &kChangeRepeatable,
         .category = McpToolCategory::kExecution,
         .schema = NoArguments(),
         .run = McpToolDispatcher::DebugPause,
         .needs = McpToolNeeds::kNothing,
         .direct = true},
        {.name = "debug_continue",
         .title = "Debug Continue",
         .description = "Resume execution from a pause or breakpoint.",
         .annotations = &kChangeRepeatable,
         .category = McpToolCategory::kExecution,
         .schema = NoArguments(),
         .run = McpToolDispatcher::DebugContinue,
         .needs = McpToolNeeds::kNothing,
         .direct = true},
        {.name = "debug_step_into",
         .title = "Debug Step Into",
         .description = "Step one instruction, entering calls and interrupts; a REP instruction runs all its elements. "
                        "Answers at once; poll debug_get_status.",
         .annotations = &kChangeOnce,
         .category = McpToolCategory::kExecution,
         .schema = NoArguments(),
         .run = McpToolDispatcher::DebugStepInto,
         .direct = true},
        {.name = "debug_step_over",
         .title = "Debug Step Over",
         .description = "Step one instruction, running through CALLs, INT n handlers and IRQs. Answers at once; poll "
                        "debug_get_status, and debug_pause stops a call that doesn't return.",
         .annotations = &kChangeOnce,
         .category = McpToolCategory::kExecution,
         .schema = NoArguments(),
         .run = McpToolDispatcher::DebugStepOver,
         .direct = true},
        {.name = "debug_step_out",
         .title = "Debug Step Out",
         .description = "Run until the current subroutine or interrupt handler returns; with an empty call stack it "
                        "steps one instruction. Answers at once; poll debug_get_status, and debug_pause stops a "
                        "routine that doesn't return.",
         .annotations = &kChangeOnce,
         .category = McpToolCategory::kExecution,
         .schema = NoArguments(),
         .run = McpToolDispatcher::DebugStepOut,
         .direct = true},
        {.name = "debug_step_frame",
         .title = "Debug Step Frame",
         .description = "Run frames with breakpoints active, then pause. By default it answers when they finish or a "
                        "breakpoint stops them, with the debug_get_status fields, frames run and breakpoint_hit.",
         .annotations = &kChangeOnce,
         .category = McpToolCategory::kExecution,
         .schema =
             Object({{"frames", IntegerRange(1, 216000, "Default 1, at most 1800 when waiting.")},
                     {"wait", Boolean("Default true. false answers at once; poll debug_get_status or debug_pause.")}}),
         .frame_driven = true,
         .pump = &McpServer::RunStepFrame},
        {.name = "debug_reset",
         .title = "Debug Reset",
         .description = "Reset the PC; boot picks the boot device for this reset.",
         .annotations = &kChangeOnce,
         .category = McpToolCategory::kExecution,
         .schema = Object({{"boot", Enum({"floppy1", "floppy2", "hard_disk", "cdrom"},
                                         "Boot device: a floppy drive, the hard disks or the CD-ROM.")},
                           {"stop_at_start", Boolean("Stop in the debugger before the first instruction; the answer's "
                                                     "paused tells. Default: the Start Paused setting.")}}),
         .run =
             [](McpToolContext* context, const json& args, json& result) {
                 // PassThrough hands on the JSON value itself and not a bool, because DebugReset
                 // treats a missing stop_at_start differently from false.
                 context->DebugReset(result, StringArg(args, "boot"), PassThrough(args, "stop_at_start"));
             }},
        {.name = "debug_get_status",
         .title = "Debug Get Status",
         .description = "Read the debugger state: paused, breakpoint hit, linear and logical PC, CPU mode, halted, "
                        "media and frames run since reset.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kExecution,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::DebugGetStatus>,
         .needs = McpToolNeeds::kContext,
         .direct = true},
        {.name = "debug_run_to_cursor",
         .title = "Debug Run To Cursor",
         .description = "Run until the CPU reaches an address.",
         .annotations = &kChangeOnce,
         .category = McpToolCategory::kExecution,
         .schema = Object({{"address", String("Linear hex, SR:offset or SSSS:offset.")}}, {"address"}),
         .check = CheckRunToCursor,
         .run = McpToolDispatcher::DebugRunToCursor,
         .needs = McpToolNeeds::kNothing},
        {.name = "toggle_fast_forward",
         .title = "Toggle Fast Forward",
         .description = "Turn fast forward on or off, optionally setting its speed.",
         .annotations = &kChangeRepeatable,
         .category = McpToolCategory::kExecution,
         .schema =
             Object({{"enabled", Boolean("true turns it on.")},
                     {"speed",
                      IntegerRange(0, 4, "0=1.5x, 1=2x, 2=2.5x, 3=3x, 4=unlimited. Omit to keep the current speed.")}},
                    {"enabled"}),
         .run = RunToggleFastForward},
        {.name = "breakpoints",
         .title = "Breakpoints",
         .description =
             "set adds a breakpoint or updates an existing one, remove deletes it, list shows them all, and "
             "disable_all and enable_all turn them all off or back on, each breakpoint keeping its own enabled state. "
             "An address breakpoint takes address, a range also end_address; execute stops before the instruction, "
             "read, write and access after it. linear and physical match the CPU's data accesses, physical (and linear "
             "while paging is off) also DMA transfers, io matches IN, OUT, INS and OUTS; descriptor table, TSS and "
             "page table accesses never trigger. An interrupt breakpoint takes vector, or irq for a line the PIC "
             "delivers wherever the program moved its vectors, and stops before the handler's first instruction.",
         .annotations = &kChangeRepeatable,
         .category = McpToolCategory::kBreakpoints,
         .schema = Object(
             {{"action", Enum({"set", "remove", "list", "disable_all", "enable_all"})},
              {"address", String("Address or range start. linear: linear hex, SR:offset or SSSS:offset; physical and "
                                 "io: hex address or port.")},
              {"end_address", String("Range end, inclusive, in the same form.")},
              {"type", Enum({"execute", "read", "write", "access"},
                            "Default execute for linear, read for physical and io; access is read or write.")},
              {"space", Enum({"linear", "physical", "io"}, "Default linear.")},
              {"vector", IntegerRange(0, 255, "Vector 0-255 (exceptions 0-31, BIOS IRQs at 08h-0Fh and 70h-77h).")},
              {"source", Enum({"any", "exception", "hardware", "software"},
                              "With vector: what raised it, hardware for a PIC IRQ, software for INT n. Default any.")},
              {"irq", IntegerRange(0, 15,
                                   "IRQ line: 0 timer, 1 keyboard, 4 COM1, 5 or 7 sound card, 6 floppy, 12 PS/2 mouse, "
                                   "13 FPU, 14 and 15 IDE.")},
              {"enabled", Boolean("set: false keeps it in the list, disabled. Default true.")}},
             {"action"}),
         .check = CheckBreakpoints,
         .run = mcp_run_breakpoints,
         .direct = true},
    };
    return kTools;
}
