// Hardware-recorded single-instruction vectors (real mode, recorded on an
// 80286) run through the interpreter on a 386 model. The vectors are read in
// place from the shared test data. Differences that the 386 documents
// against the 286 are skipped by rule; every other mismatch is a failure.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/gzip_lines.h"
#include "interp_machine.h"

#ifndef KORVANE_SHARED_DIR
// Used only when the build defines no directory. Being relative, it is resolved against the
// working directory of the test process.
#define KORVANE_SHARED_DIR "../shared"
#endif

namespace {

using nlohmann::json;

const std::string kVectorDir = std::string(KORVANE_SHARED_DIR) + "/testdata/cpu286";

// In x86 register-number order, so that index i names the same register in the JSON and in
// Cpu::regs.
const char* const kRegNames[] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
// In segment-number order (ES 0, CS 1, SS 2, DS 3), since the index is passed on to
// LoadRealModeSegment and seg[].
const char* const kSegNames[] = {"es", "cs", "ss", "ds"};

enum class Outcome { kPass, kFail, kSkip };

// Segment overrides, LOCK and the two repeat prefixes. 0x64 to 0x67, prefixes only from the 386
// on, count as opcodes here.
bool IsPrefix(uint8_t b) {
    return b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0xF0 || b == 0xF2 || b == 0xF3;
}

// The opcode byte after any prefixes, from the code in the initial memory.
size_t OpcodeIndex(const json& t) {
    const json& bytes = t["bytes"];
    size_t i = 0;
    while (i < bytes.size() && IsPrefix((uint8_t)bytes[i].get<int>())) ++i;
    // Equals the size of the array when every byte is a prefix, so callers check it before
    // indexing.
    return i;
}
uint8_t FirstOpcode(const json& t) {
    const size_t i = OpcodeIndex(t);
    // The fallback 0 matches none of the opcodes that the skip rules in Run test for.
    return i < t["bytes"].size() ? (uint8_t)t["bytes"][i].get<int>() : 0;
}
// For bytes 26 F7 3E the opcode is at index 1, so this gives 3E, whose reg field is 7. The result
// means something only for opcodes that have a ModRM byte.
uint8_t ModRmAfterOpcode(const json& t) {
    const size_t i = OpcodeIndex(t) + 1;
    return i < t["bytes"].size() ? (uint8_t)t["bytes"][i].get<int>() : 0;
}
bool IsStringOpcode(uint8_t op) {
    // INS/OUTS, then MOVS/CMPS, then STOS/LODS/SCAS. The gap at A8 and A9 is TEST with an
    // immediate.
    return (op >= 0x6C && op <= 0x6F) || (op >= 0xA4 && op <= 0xA7) || (op >= 0xAA && op <= 0xAF);
}

struct FormResult {
    int pass = 0;
    int fail = 0;
    int skip = 0;
    std::string first_failure;
};

class VectorRunner {
public:
    VectorRunner() : m_(3) {}

    // Loads the recorded start state, steps to HLT, applies the skip rules and then compares
    // registers, flags and memory, stopping at the first mismatch. The reason for a skip or
    // failure goes into why, which a pass leaves untouched.
    Outcome Run(const json& t, uint32_t flags_mask, std::string& why) {
        Cpu& c = m_.cpu;
        const json& init = t["initial"];
        const json& ir = init["regs"];
        c.Reset();
        c.memory_bus = &m_.bus;
        c.bus_context = &m_.context;
        c.SyncMemoryMap();
        for (int i = 0; i < 8; ++i) c.regs[i] = ir[kRegNames[i]].get<uint32_t>();
        for (int s = 0; s < 4; ++s) c.LoadRealModeSegment(s, (uint16_t)ir[kSegNames[s]].get<uint32_t>());
        // The vectors hold no FS or GS, so both get a fixed value instead of one left by an
        // earlier vector.
        c.LoadRealModeSegment(SEG_FS, 0);
        c.LoadRealModeSegment(SEG_GS, 0);
        c.eip = ir["ip"].get<uint32_t>();
        // Keeps flag bits 0 to 11 and sets bit 1, which always reads as one on x86. A recorded
        // F046 is loaded as 0046.
        c.eflags = (ir["flags"].get<uint32_t>() & 0x0FFF) | 2;
        c.idtr_base = 0;
        // 256 real-mode vectors of 4 bytes each end at offset 0x3FF.
        c.idtr_limit = 0x3FF;
        c.UpdateMode();
        for (const json& b : init["ram"]) m_.Ram()[b[0].get<uint32_t>()] = (uint8_t)b[1].get<uint32_t>();
        // The code bytes were written straight into RAM, so anything fetched earlier must be
        // dropped.
        c.fetch.length = 0;

        // Run up to and including the first HLT.
        bool ud_on_lock = false;
        int fault_vector = -1;
        // The bound ends a vector that never halts; the check of c.halted further down then
        // reports it.
        for (int step = 0; step < 64 && !c.halted; ++step) {
            // Cleared before each step so that a vector read after a failed Step belongs to that
            // step.
            c.pending = PendingException();
            if (!c.Step(c.eflags)) {
                const int v = c.pending.vector;
                // Only the first fault is kept, because later ones may merely follow from it.
                if (fault_vector < 0) fault_vector = v;
                if (v == 6 && c.instr.lock) ud_on_lock = true;
                c.CompleteStep(c.tr.selector);
            }
        }
        const bool has_exception = t.contains("exception");
        // -1 stands for no exception, as 0 is a real vector, #DE.
        const int want_vector = has_exception ? t["exception"]["number"].get<int>() : -1;
        // The rules below run before any state is compared, so a vector that meets one counts as
        // skipped even if its final state would have matched.
        const uint8_t op = FirstOpcode(t);
        // The 386 refuses LOCK on instructions the 286 accepted it on.
        if (ud_on_lock && want_vector != 6) {
            why = "LOCK refused by the 386";
            return Outcome::kSkip;
        }
        // A 286 raises #GP for a segment overrun through SS, a 386 #SS.
        if (want_vector == 13 && fault_vector == 12) {
            why = "#SS instead of #GP for an SS overrun";
            return Outcome::kSkip;
        }
        // A 286 steps SI/DI of a string element before its segment-overrun
        // fault; a 386 leaves them so that the instruction restarts.
        // POP to memory likewise: the 286 has moved SP when the write faults.
        if (want_vector == 13 && fault_vector == 13 && (IsStringOpcode(op) || op == 0x8F)) {
            why = "registers kept at an overrun fault";
            return Outcome::kSkip;
        }
        // The 286 divider completes some IDIV whose true quotient does not fit
        // (AX = 0x81C1 by -4 gives AL = 0x80); a 386 raises #DE for them.
        if ((op == 0xF6 || op == 0xF7) && ((ModRmAfterOpcode(t) >> 3) & 7) == 7 && fault_vector == 0 &&
            want_vector < 0) {
            why = "IDIV quotient out of range raises #DE";
            return Outcome::kSkip;
        }
        // 8C/8E with reg 4 or 5 move FS and GS on a 386 (#UD on a 286).
        if ((op == 0x8C || op == 0x8E) && ((ModRmAfterOpcode(t) >> 3) & 6) == 4) {
            // Masking with 6 lets both 4 and 5 through: ModRM E0 and E8 shift to 1C and 1D, and
            // both leave 4.
            why = "8C/8E reach FS and GS";
            return Outcome::kSkip;
        }
        char vec[48];
        std::snprintf(vec, sizeof(vec), " (first fault %d, recorded %d)", fault_vector, want_vector);
        if (!c.halted) {
            why = std::string("did not reach HLT") + vec;
            return Outcome::kFail;
        }

        const json& fr = t["final"]["regs"];
        // A register missing from the final state must still hold its initial value, so an
        // unwanted change to it is caught too.
        auto expect = [&](const char* name, uint32_t initial) -> uint32_t {
            return fr.contains(name) ? fr[name].get<uint32_t>() : initial;
        };
        char buf[160];
        for (int i = 0; i < 8; ++i) {
            const uint32_t want = expect(kRegNames[i], ir[kRegNames[i]].get<uint32_t>());
            if ((c.regs[i] & 0xFFFF) != want) {
                std::snprintf(buf, sizeof(buf), "%s %04X want %04X", kRegNames[i], c.regs[i] & 0xFFFF, want);
                why = std::string(buf) + vec;
                return Outcome::kFail;
            }
        }
        for (int s = 0; s < 4; ++s) {
            const uint32_t want = expect(kSegNames[s], ir[kSegNames[s]].get<uint32_t>());
            if (c.seg[s].selector != want) {
                std::snprintf(buf, sizeof(buf), "%s %04X want %04X", kSegNames[s], c.seg[s].selector, want);
                why = buf;
                return Outcome::kFail;
            }
        }
        const uint32_t want_ip = expect("ip", ir["ip"].get<uint32_t>());
        if ((c.eip & 0xFFFF) != want_ip) {
            std::snprintf(buf, sizeof(buf), "ip %04X want %04X", c.eip & 0xFFFF, want_ip);
            why = buf;
            return Outcome::kFail;
        }
        const uint32_t want_flags = expect("flags", ir["flags"].get<uint32_t>());
        // Bits outside the mask of the form are left out of the comparison.
        if ((c.eflags & flags_mask) != (want_flags & flags_mask)) {
            std::snprintf(buf, sizeof(buf), "flags %03X want %03X (mask %03X)", c.eflags & flags_mask,
                          want_flags & flags_mask, flags_mask);
            why = buf;
            return Outcome::kFail;
        }
        // The FLAGS image of an exception lies above the pushed CS and IP.
        // (Computed from the final SP: the recorded flag_address is one low
        // when SP was odd.)
        int flag_address = -1;
        if (has_exception) {
            const uint32_t ss = expect("ss", ir["ss"].get<uint32_t>());
            const uint32_t sp = expect("sp", ir["sp"].get<uint32_t>());
            // The exception pushes FLAGS, CS and IP, so FLAGS sits at SP+4, wrapped within the
            // segment: SS 1000 with SP FFFC gives address 10000.
            flag_address = (int)(ss * 16 + ((sp + 4) & 0xFFFF));
        }
        for (const json& b : t["final"]["ram"]) {
            const uint32_t addr = b[0].get<uint32_t>();
            uint32_t want = b[1].get<uint32_t>();
            uint32_t got = m_.Ram()[addr];
            if (flag_address >= 0 && ((int)addr == flag_address || (int)addr == flag_address + 1)) {
                // With mask 08D5 the low byte is compared under D5 and the high byte under 08. The
                // top four bits of the image are never compared, as they were cleared at the
                // start.
                const uint32_t m = (int)addr == flag_address ? (flags_mask & 0xFF) : ((flags_mask >> 8) & 0x0F);
                want &= m;
                got &= m;
            }
            if (got != want) {
                std::snprintf(buf, sizeof(buf), "ram[%06X] %02X want %02X", addr, got, want);
                why = std::string(buf) + vec;
                return Outcome::kFail;
            }
        }
        return Outcome::kPass;
    }

private:
    InterpMachine m_;
};

TEST(Cpu286Vectors, RealModeFormsOnA386) {
    std::ifstream index_file(kVectorDir + "/index.json");
    ASSERT_TRUE(index_file) << "no vectors at " << kVectorDir;
    const json index = json::parse(index_file);
    VectorRunner runner;
    std::map<std::string, FormResult> results;
    std::map<std::string, int> skip_reasons;
    int total_pass = 0, total_fail = 0, total_skip = 0;
    for (const json& form : index["forms"]) {
        const std::string name = form["form"].get<std::string>();
        FormResult& r = results[name];
        // The strict mask wins where a form has both.
        uint32_t mask =
            (form.contains("flags_mask_strict") ? form["flags_mask_strict"] : form["flags_mask"]).get<uint32_t>();
        mask &= 0x0FFF;
        std::vector<std::string> lines;
        ASSERT_TRUE(ReadGzipLines(kVectorDir + "/" + form["file"].get<std::string>(), lines)) << name;
        for (const std::string& line : lines) {
            const json t = json::parse(line);
            std::string why;
            const Outcome o = runner.Run(t, mask, why);
            if (o == Outcome::kPass)
                ++r.pass;
            else if (o == Outcome::kSkip) {
                ++r.skip;
                // The reason texts are fixed strings, so equal reasons add up under one key.
                ++skip_reasons[why];
            } else {
                ++r.fail;
                if (r.first_failure.empty()) r.first_failure = t["name"].get<std::string>() + ": " + why;
            }
        }
        total_pass += r.pass;
        total_fail += r.fail;
        total_skip += r.skip;
    }
    std::printf("cpu286 vectors on a 386: %d passed, %d failed, %d skipped\n", total_pass, total_fail, total_skip);
    for (const auto& [reason, count] : skip_reasons) std::printf("  skipped, %s: %d\n", reason.c_str(), count);
    for (const auto& [name, r] : results) {
        if (r.fail == 0) continue;
        // Skipped vectors stay out of the rate: 3 passed, 1 failed and 6 skipped print as 75.0%
        // (3/4).
        const int run = r.pass + r.fail;
        std::printf("  form %-6s %5.1f%% (%d/%d) first: %s\n", name.c_str(), run ? 100.0 * r.pass / run : 0.0, r.pass,
                    run, r.first_failure.c_str());
    }
    // Checked once at the end, so a mismatch in one form does not keep the others from running and
    // being reported.
    EXPECT_EQ(total_fail, 0);
}

}  // namespace
