// Address expressions of the memory workspace: the prefix before a colon (a
// segment register, a selector or a space), and the arithmetic of the
// address field and of following views.

#include <cctype>
#include <cstring>
#include <string>

#include "cpu/cpu_debug_state.h"
#include "cpu/cpu_state.h"
#include "debug/debug_symbols.h"
#include "debug/debug_service.h"
#include "debug/memory/debug_memory.h"
#include "machine/korvane_core.h"
#include "base/string_util.h"

namespace {

bool Blank(char c) { return c == ' ' || c == '\t'; }

// Copies the text without its outer spaces and tabs. The second loop stops at b, so text made only
// of blanks gives an empty string instead of running back past its start.
std::string Trim(const char* text) {
    const char* b = text;
    while (Blank(*b)) ++b;
    const char* e = b + std::strlen(b);
    while (e > b && Blank(e[-1])) --e;
    return std::string(b, e);
}

// Recursive descent over one expression; values in 64 bits, factors 32.
class Parser {
public:
    // The parser keeps the bare pointer and moves it forward, so the text must outlive it. A null
    // core only turns off the register lookup in Name.
    Parser(const char* text, KorvaneCore* core) : p_(text), core_(core) {}

    // Succeeds only if the expression uses up the text: "10 20" parses 10, stops at the 2 and
    // fails.
    bool Whole(uint64_t* value) {
        if (!Expression(value)) return false;
        Skip();
        return *p_ == 0;
    }

private:
    void Skip() {
        while (Blank(*p_)) ++p_;
    }
    // Sums group from the left and wrap in 64 bits. FFFFFFFF+2-2 passes the 32-bit limit midway
    // and still ends at FFFFFFFF, while 0-1 wraps to a huge value that EvaluateIn refuses.
    bool Expression(uint64_t* value) {
        if (!Term(value)) return false;
        for (;;) {
            Skip();
            const char op = *p_;
            if (op != '+' && op != '-') return true;
            ++p_;
            uint64_t rhs = 0;
            if (!Term(&rhs)) return false;
            *value = op == '+' ? *value + rhs : *value - rhs;
        }
    }
    // Products are gathered here before Expression adds them, so 2+3*4 is E in hexadecimal.
    // Division drops the remainder: 7/2 is 3.
    bool Term(uint64_t* value) {
        if (!Factor(value)) return false;
        for (;;) {
            Skip();
            const char op = *p_;
            if (op != '*' && op != '/') return true;
            ++p_;
            uint64_t rhs = 0;
            if (!Factor(&rhs)) return false;
            if (op == '*') {
                *value *= rhs;
            } else {
                // A zero divisor fails the whole expression, as the division below would be
                // undefined.
                if (rhs == 0) return false;
                *value /= rhs;
            }
        }
    }
    bool Factor(uint64_t* value) {
        Skip();
        if (*p_ == '(') {
            ++p_;
            if (!Expression(value)) return false;
            Skip();
            if (*p_ != ')') return false;
            ++p_;
            return true;
        }
        // Negation stays in 32 bits, so -1 gives FFFFFFFF, which still fits an offset. Recursing
        // into Factor lets it precede a bracket, a name or another minus.
        if (*p_ == '-') {
            ++p_;
            uint64_t inner = 0;
            if (!Factor(&inner)) return false;
            *value = uint32_t(0u - uint32_t(inner));
            return true;
        }
        // The first character decides: AH is tried as a register, whereas 0AH goes to Number and
        // is 0A with the suffix h.
        if (std::isalpha(uint8_t(*p_)) || *p_ == '_') return Name(value);
        return Number(value);
    }
    // Numbers are hexadecimal with or without a marker: 10, $10, 0x10 and 10h all give sixteen.
    bool Number(uint64_t* value) {
        if (*p_ == '$')
            ++p_;
        else if (p_[0] == '0' && (p_[1] == 'x' || p_[1] == 'X'))
            p_ += 2;
        const char* digits = p_;
        while (std::isxdigit(uint8_t(*p_))) ++p_;
        uint32_t v = 0;
        // A prefix with no digit after it, such as a lone $, is refused here.
        if (p_ == digits || !ParseHex32(digits, size_t(p_ - digits), v)) return false;
        if (*p_ == 'h' || *p_ == 'H') ++p_;
        *value = v;
        return true;
    }
    bool Name(uint64_t* value) {
        const char* start = p_;
        while (std::isalnum(uint8_t(*p_)) || *p_ == '_') ++p_;
        // Names longer than 31 characters are refused before the register lookup.
        if (p_ - start > 31) return false;
        const std::string name(start, p_);
        uint32_t v = 0;
        if (core_ != nullptr && core_->FindCpuRegister(name.c_str(), &v)) {
            *value = v;
            return true;
        }
        // Otherwise a hexadecimal number that starts with a letter (FFh).
        std::string digits = name;
        // The suffix is dropped only if something remains before it; a lone h stays and fails the
        // digit test below.
        if (digits.size() >= 2 && (digits.back() == 'h' || digits.back() == 'H')) digits.pop_back();
        for (char c : digits)
            if (!std::isxdigit(uint8_t(c))) return false;
        if (!ParseHex32(digits.data(), digits.size(), v)) return false;
        *value = v;
        return true;
    }

    const char* p_;
    KorvaneCore* core_;
};

// The prefix and the expression read the registers of `core`; without a
// machine a segment register's selector reads 0 and a name is a number.
bool ParsePrefix(const KorvaneCore* core, const char* text, bool space_prefixes, MemoryAddress* address) {
    if (text == nullptr) return false;
    std::string t = Trim(text);
    for (char& c : t) c = char(std::toupper(uint8_t(c)));
    // The order matters: the index found here is stored as the segment and also picks the entry of
    // cpu->seg.
    static const char* const kSegments[6] = {"ES", "CS", "SS", "DS", "FS", "GS"};
    for (int s = 0; s < 6; ++s) {
        if (t != kSegments[s]) continue;
        address->space = MemorySpace::kLogical;
        address->segment = uint8_t(s);
        const CpuArchState* cpu = core != nullptr ? core->CpuStateView() : nullptr;
        address->selector = cpu != nullptr ? cpu->seg[s].selector : 0;
        return true;
    }
    // These words are tested before the selector, so B means the bus space when they are allowed
    // and selector 000B when they are not. Only the space changes; selector and segment keep the
    // caller's values.
    if (space_prefixes) {
        const struct {
            const char* word;
            MemorySpace space;
        } kSpaces[] = {{"L", MemorySpace::kLinear},      {"LINE", MemorySpace::kLinear}, {"P", MemorySpace::kPhysical},
                       {"PHYS", MemorySpace::kPhysical}, {"B", MemorySpace::kBus},       {"BUS", MemorySpace::kBus},
                       {"IO", MemorySpace::kIo}};
        for (const auto& s : kSpaces)
            if (t == s.word) {
                address->space = s.space;
                return true;
            }
    }
    uint32_t selector = 0;
    // The limit comes before the narrowing to 16 bits, so 12345 is refused rather than cut to
    // 2345.
    if (!debug_parse_hex(t.c_str(), &selector) || selector > 0xFFFF) return false;
    address->space = MemorySpace::kLogical;
    address->selector = uint16_t(selector);
    // Marks the address as named by its selector and not by one of the six registers.
    address->segment = kSegmentBySelector;
    return true;
}

// Works on a copy of the given space and writes out only at the end, so a failure leaves out
// untouched and both may be the same object.
bool EvaluateIn(const DebugService* service, const MemoryAddress& space, const char* text, MemoryAddress* out) {
    if (text == nullptr) return false;
    KorvaneCore* core = service != nullptr ? &service->core : nullptr;
    MemoryAddress result = space;
    const char* expression = text;
    // The first colon splits the text; a second one lands in the expression and makes it fail.
    // Without a colon the caller's space stays in force.
    if (const char* colon = std::strchr(text, ':')) {
        const std::string prefix(text, colon);
        if (!ParsePrefix(core, prefix.c_str(), true, &result)) return false;
        expression = colon + 1;
    }
    uint64_t value = 0;
    if (!Parser(expression, core).Whole(&value)) return false;
    // The size is asked after the prefix was applied, so the limit is that of the space finally
    // addressed. A size of 10000h allows offsets up to FFFF; a size of 0 allows just offset 0.
    const uint64_t bytes = service != nullptr ? service->SpaceSize(result) : debug_memory_space_size(result);
    const uint64_t last = bytes == 0 ? 0 : bytes - 1;
    if (value > 0xFFFFFFFFull || value > last) return false;
    result.offset = uint32_t(value);
    *out = result;
    return true;
}

}  // namespace

// Uses the registers and space sizes of this service, whereas debug_memory_evaluate takes
// whichever one debug_service() returns.
bool DebugService::Evaluate(const MemoryAddress& space, const char* text, MemoryAddress* out) const {
    return EvaluateIn(this, space, text, out);
}

bool debug_parse_address_prefix(const char* text, bool space_prefixes, MemoryAddress* address) {
    const DebugService* s = debug_service();
    return ParsePrefix(s != nullptr ? &s->core : nullptr, text, space_prefixes, address);
}

bool debug_memory_evaluate(const MemoryAddress& space, const char* text, MemoryAddress* out) {
    return EvaluateIn(debug_service(), space, text, out);
}

// The view's own address supplies the space for an expression without a prefix.
bool MemoryView::EvaluateExpression(MemoryAddress* out) const {
    return debug_memory_evaluate(address, expression, out);
}
