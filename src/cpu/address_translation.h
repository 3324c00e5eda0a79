// What a resolved address came to: its offset, linear, physical, bus and
// region forms, each with its own validity, and the page entries it went
// through.
#pragma once

#include <cstdint>

// The debugger's step-by-step translation of an address.
struct AddressTranslation {
    bool offset_valid = false;
    bool linear_valid = false;
    bool physical_valid = false;
    bool bus_valid = false;
    bool region_valid = false;
    uint16_t selector = 0;
    uint32_t offset = 0;
    uint32_t segment_base = 0;
    uint32_t segment_limit = 0;
    uint32_t linear = 0;
    uint32_t pde_address = 0;
    uint32_t pte_address = 0;
    uint32_t page_flags = 0;
    uint32_t physical = 0;
    uint32_t bus_address = 0;
    int32_t region_id = 0;
    uint32_t region_offset = 0;
    uint32_t map_generation = 0;
    char region_name[64] = {};
    char message[128] = {};
};
