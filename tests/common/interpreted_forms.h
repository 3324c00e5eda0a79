#pragma once
// Measurements of the instructions compiled blocks run through the ordinary
// dispatch, by form: KORVANE_INTERPRETED_FORMS=n in the environment of a
// benchmark counts them and prints the n most frequent to stderr.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "cpu/cpu.h"
#include "cpu/dynarec/dynarec.h"
#include "cpu/dynarec/dynarec_interpreted.h"

// The number of forms to print, 0 when not asked for.
inline int InterpretedFormsAsked() {
    const char* text = std::getenv("KORVANE_INTERPRETED_FORMS");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 0;
}

// Starts counting on the processor's recompiler when asked for.
inline void CountInterpretedForms(Cpu& cpu) {
    if (InterpretedFormsAsked() && cpu.dynarec) cpu.dynarec->interpreted_forms.assign(kInterpretedFormKeys, 0);
}

// Prints the most frequent forms counted, under the heading `what`.
inline void PrintInterpretedForms(const Cpu& cpu, const char* what) {
    const int n = InterpretedFormsAsked();
    if (!n || !cpu.dynarec || cpu.dynarec->interpreted_forms.empty()) return;
    const Dynarec& d = *cpu.dynarec;
    std::vector<std::pair<uint64_t, uint32_t>> counts;
    uint64_t total = 0;
    for (uint32_t k = 0; k < kInterpretedFormKeys; ++k)
        if (d.interpreted_forms[k]) {
            counts.emplace_back(d.interpreted_forms[k], k);
            total += d.interpreted_forms[k];
        }
    std::sort(counts.rbegin(), counts.rend());
    std::fprintf(stderr, "%s: %llu instructions run interpreted in blocks of %llu run in blocks\n", what,
                 (unsigned long long)total, (unsigned long long)d.block_instructions);
    for (size_t i = 0; i < counts.size() && i < size_t(n); ++i)
        std::fprintf(stderr, "  %12llu  %5.2f%%  %s\n", (unsigned long long)counts[i].first,
                     total ? 100.0 * double(counts[i].first) / double(total) : 0.0,
                     InterpretedFormName(counts[i].second).c_str());
}
