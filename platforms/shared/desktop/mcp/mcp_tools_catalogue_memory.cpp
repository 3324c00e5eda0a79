// Tool records: Memory areas, I/O port writes, the memory workspace and searches.

// Descriptions are written for the agent: what the tool does, its limits
// and its defaults; the input schemas are what the argument check enforces.

#include "mcp/mcp_catalogue_common.h"

using nlohmann::json;

// Appends the records for listing, reading, changing and searching memory areas, and for writing
// I/O ports. The area number is the key they share: list_memory_areas supplies it and eight of the
// other tools require it, while write_io_port and translate_address do without. Searching by value
// has an order, as memory_search_capture must take a snapshot before memory_search can filter it;
// memory_find needs no snapshot. Offsets travel as hex strings, except for compare_value in
// memory_search, so the number base needs care whenever a property is added or changed.
void McpToolRegistry::AddMemoryTools(json& list) {
    // The texts of the other schemas name areas 0, 1 and 2 only. Higher IDs have to be taken from
    // this list, which is why the area properties carry no maximum.
    list.push_back(MakeTool("list_memory_areas", "List Memory Areas",
                            "List memory areas with IDs, sizes, flags and descriptions: LINEAR and PHYSICAL spaces, "
                            "I/O PORTS (side-effect free reads), RAM, the BIOS, CMOS, CPU windows and media images.",
                            kReadQuery, EmptySchema()));
    list.push_back(MakeTool(
        "read_memory", "Read Memory", "Read bytes from a memory area. Unmapped bytes read as ??.", kReadQuery,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"area",
                    json::object({{"type", "integer"},
                                  {"description",
                                   "Area ID: 0 LINEAR, 1 PHYSICAL, 2 I/O PORTS, others from list_memory_areas."}})},
                   {"offset",
                    json::object({{"type", "string"},
                                  {"description", "Hex offset; LINEAR also takes SR:offset or SSSS:offset."}})},
                   {"size", json::object({{"type", "integer"}, {"description", "Bytes, 1-65536."}})}})},
             {"required", json::array({"area", "offset", "size"})},
             {"additionalProperties", false}})));
    // The 1 MB limit is on the total, so the repeat maximum of 1048576 can be used in full only
    // with a one-byte pattern. The five bytes of the example can be repeated 209715 times, which
    // gives 1,048,575 bytes. The schema checks repeat by itself; the limit on the product is in
    // the text. Ports are left to write_io_port because a port write has to reach the device.
    list.push_back(MakeTool(
        "write_memory", "Write Memory",
        "Write hex bytes to a memory area, repeated to fill a range with repeat. ROMs and I/O PORTS are read-only; "
        "write_io_port writes a port.",
        kChangeRepeatable,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"area",
                    json::object({{"type", "integer"},
                                  {"description",
                                   "Area ID: 0 LINEAR, 1 PHYSICAL, 2 I/O PORTS, others from list_memory_areas."}})},
                   {"offset",
                    json::object({{"type", "string"},
                                  {"description", "Hex offset; LINEAR also takes SR:offset or SSSS:offset."}})},
                   {"bytes", json::object({{"type", "string"},
                                           {"description", "Hex bytes, spaces optional, e.g. 'B8 00 4C CD 21'."}})},
                   {"repeat", json::object({{"type", "integer"},
                                            {"description",
                                             "Times bytes is written back to back. Default 1, at most 1 MB in total."},
                                            {"minimum", 1},
                                            {"maximum", 1048576}})}})},
             {"required", json::array({"area", "offset", "bytes"})},
             {"additionalProperties", false}})));
    // port and value are hex while size is a decimal number of bits: '388' is port 904 and a value
    // of '10' is 16. The value has to fit, so FF is the largest for the default 8 bits, FFFF for
    // 16 and FFFFFFFF for 32. Unlike write_memory this carries kChangeOnce, as the same OUT sent
    // twice makes the device act twice. Reading the I/O PORTS area afterwards doesn't disturb the
    // device.
    list.push_back(MakeTool(
        "write_io_port", "Write I/O Port",
        "Write an I/O port as an OUT instruction does, between instructions: the device acts on it and the io.writes "
        "trace logs it; breakpoints don't stop it. Reading the I/O PORTS area doesn't touch devices.",
        kChangeOnce,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"port", json::object({{"type", "string"}, {"description", "Hex port, 0-FFFF, e.g. '388'."}})},
                   {"value", json::object({{"type", "string"}, {"description", "Hex value that fits size."}})},
                   {"size", json::object({{"type", "integer"},
                                          {"description", "Bits, as OUT DX,AL, AX or EAX. Default 8."},
                                          {"enum", json::array({8, 16, 32})}})}})},
             {"required", json::array({"port", "value"})},
             {"additionalProperties", false}})));
    list.push_back(MakeTool(
        "translate_address", "Translate Address",
        "Translate an address through segmentation and paging: linear, PDE and PTE, physical, bus and memory region, "
        "or why it fails.",
        kReadQuery,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object({{"address", json::object({{"type", "string"},
                                                      {"description", "Linear hex, SR:offset or SSSS:offset."}})}})},
             {"required", json::array({"address"})},
             {"additionalProperties", false}})));
    // With area alone the call reads the selection; with both addresses it sets one. A record has
    // a single kind constant, so it carries kChangeRepeatable even though a plain read changes
    // nothing. end_address is inclusive: 100 to 10F selects 16 bytes, and the same address given
    // twice selects one. The schema requires just area, so it also lets through a call with one of
    // the two addresses.
    list.push_back(MakeTool(
        "memory_selection", "Memory Selection",
        "Read the Memory Workspace selection in an area, or select a range with start_address and end_address.",
        kChangeRepeatable,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"area",
                    json::object({{"type", "integer"},
                                  {"description",
                                   "Area ID: 0 LINEAR, 1 PHYSICAL, 2 I/O PORTS, others from list_memory_areas."}})},
                   {"start_address", json::object({{"type", "string"}, {"description", "Start hex offset."}})},
                   {"end_address",
                    json::object({{"type", "string"}, {"description", "End hex offset, inclusive."}})}})},
             {"required", json::array({"area"})},
             {"additionalProperties", false}})));
    // address stays out of required because list works without it; its description names the
    // actions that use it. The kind constant covers the whole record, so list is marked as a
    // change along with add and remove.
    list.push_back(MakeTool(
        "memory_bookmarks", "Memory Bookmarks", "Add, remove or list the memory bookmarks of an area.", kChangeOnce,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"action", json::object({{"type", "string"}, {"enum", json::array({"add", "remove", "list"})}})},
                   {"area",
                    json::object({{"type", "integer"},
                                  {"description",
                                   "Area ID: 0 LINEAR, 1 PHYSICAL, 2 I/O PORTS, others from list_memory_areas."}})},
                   {"address",
                    json::object({{"type", "string"}, {"description", "Hex offset in the area, for add and remove."}})},
                   {"name", json::object({{"type", "string"}, {"description", "Optional name, for add."}})}})},
             {"required", json::array({"action", "area"})},
             {"additionalProperties", false}})));
    // freeze takes its value at the moment of adding. A watch added while the byte is 05 writes 05
    // back each frame, whatever the guest stores in between, so the guest can still see its own
    // value for part of a frame. size is in bits and little endian: at 16, the bytes 34 12 read as
    // 1234. The sizes go up to 64, while memory_search_capture stops at 32.
    list.push_back(MakeTool(
        "memory_watches", "Memory Watches",
        "Add, remove or list the memory watches of an area; list reads their values. freeze holds the value read when "
        "the watch is added, written back every frame like a cheat, until it's removed.",
        kChangeOnce,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"action", json::object({{"type", "string"}, {"enum", json::array({"add", "remove", "list"})}})},
                   {"area",
                    json::object({{"type", "integer"},
                                  {"description",
                                   "Area ID: 0 LINEAR, 1 PHYSICAL, 2 I/O PORTS, others from list_memory_areas."}})},
                   {"address",
                    json::object({{"type", "string"}, {"description", "Hex offset in the area, for add and remove."}})},
                   {"notes", json::object({{"type", "string"}, {"description", "Optional notes, for add."}})},
                   {"size", json::object({{"type", "integer"},
                                          {"description", "Bits, little endian, for add. Default 8."},
                                          {"enum", json::array({8, 16, 32, 64})}})},
                   {"freeze", json::object({{"type", "boolean"},
                                            {"description", "For add: hold the current value. Default false."}})}})},
             {"required", json::array({"action", "area"})},
             {"additionalProperties", false}})));
    // Start, length and width are settled here; memory_search takes just the area and the
    // comparison. start and size are hex strings: 4000000 is 67,108,864 bytes, or 64 MB, and a
    // larger area needs an explicit part. width sets how many values come out, as a size of 100
    // (256 bytes) gives 256 values at 8 bits, 128 at 16 and 64 at 32. The values are aligned, so a
    // 16-bit variable at an odd offset is missed at width 16, while width 8 still covers its
    // bytes.
    list.push_back(MakeTool(
        "memory_search_capture", "Memory Search Capture", "Snapshot a memory area, or part of it, for memory_search.",
        kChangeOnce,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"area",
                    json::object({{"type", "integer"},
                                  {"description",
                                   "Area ID: 0 LINEAR, 1 PHYSICAL, 2 I/O PORTS, others from list_memory_areas."}})},
                   {"start",
                    json::object({{"type", "string"},
                                  {"description", "Hex start offset. Default 0; needed with size above 64 MB."}})},
                   {"size",
                    json::object({{"type", "string"},
                                  {"description", "Hex byte count, at most 4000000. Default to the area end."}})},
                   {"width", json::object({{"type", "integer"},
                                           {"description", "Bits of the aligned little-endian values. Default 8."},
                                           {"enum", json::array({8, 16, 32})}})}})},
             {"required", json::array({"area"})},
             {"additionalProperties", false}})));
    // A search narrows over several calls: capture, let the guest run, filter, and filter again
    // until few values are left. compare_value isn't required, since previous has no use for it.
    // It is a JSON integer, so with address the offset hex 1000 is given as 4096. data_type
    // matters for the ordering operators: at 8 bits FF is 255 unsigned but -1 signed, so FF < 1
    // holds only when signed.
    list.push_back(MakeTool(
        "memory_search", "Memory Search",
        "Filter the captured values against the previous snapshot, a value, or the value at an offset.", kChangeOnce,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"area",
                    json::object({{"type", "integer"},
                                  {"description",
                                   "Area ID: 0 LINEAR, 1 PHYSICAL, 2 I/O PORTS, others from list_memory_areas."}})},
                   {"operator",
                    json::object({{"type", "string"}, {"enum", json::array({"<", ">", "==", "!=", "<=", ">="})}})},
                   {"compare_type",
                    json::object({{"type", "string"}, {"enum", json::array({"previous", "value", "address"})}})},
                   {"compare_value",
                    json::object({{"type", "integer"}, {"description", "Value, or area offset for address."}})},
                   {"data_type", json::object({{"type", "string"},
                                               {"description", "Default unsigned."},
                                               {"enum", json::array({"unsigned", "signed", "hex"})}})}})},
             {"required", json::array({"area", "operator", "compare_type"})},
             {"additionalProperties", false}})));
    // required names just the area; oneOf adds that exactly one of hex_bytes and text is present.
    // With both, the two branches match and oneOf fails; with neither, no branch matches and it
    // fails too. minLength keeps out an empty pattern, which would have nothing to look for.
    // '66B8FF00' is a pattern of four bytes. With case_sensitive false, 'dos' also finds 'DOS',
    // while bytes outside the ASCII letters still have to match exactly.
    list.push_back(MakeTool(
        "memory_find", "Find Bytes or Text in Memory", "Find hex bytes or text in a memory area; returns offsets.",
        kReadQuery,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"area",
                    json::object({{"type", "integer"},
                                  {"description",
                                   "Area ID: 0 LINEAR, 1 PHYSICAL, 2 I/O PORTS, others from list_memory_areas."}})},
                   {"hex_bytes", json::object({{"type", "string"},
                                               {"description", "Hex bytes, e.g. '66B8FF00'. Give hex_bytes or text."},
                                               {"minLength", 1}})},
                   {"text",
                    json::object({{"type", "string"}, {"description", "Text, byte for byte."}, {"minLength", 1}})},
                   {"case_sensitive",
                    json::object(
                        {{"type", "boolean"}, {"description", "For text; false folds ASCII letters. Default true."}})},
                   {"start", json::object({{"type", "string"},
                                           {"description", "Hex start offset; needed with size above 64 MB."}})},
                   {"size",
                    json::object({{"type", "string"}, {"description", "Hex byte count. Default to the area end."}})}})},
             {"required", json::array({"area"})},
             {"oneOf", json::array({json::object({{"required", json::array({"hex_bytes"})}}),
                                    json::object({{"required", json::array({"text"})}})})},
             {"additionalProperties", false}})));
}
