// Tool records: Processor state, disassembly, symbols and DOS programs.

// Descriptions are written for the agent: what the tool does, its limits
// and its defaults; the input schemas are what the argument check enforces.

#include "mcp/mcp_catalogue_common.h"

using nlohmann::json;

// Appends the records for the debugger's view of the processor and for running DOS programs to the
// tool list, in the order in which they stand here. The first part reads or writes registers,
// descriptor and page tables, code and the call stack; bookmarks and symbols then put names to
// addresses. The last part is a cycle: start a program, poll its status, read its console, rebuild
// on the host and relaunch. Addresses and register values are strings holding hex, while indexes
// and counts are JSON integers. The schemas refuse undeclared arguments, so a new one must be
// added here before a call can pass it.
void McpToolRegistry::AddCpuTools(json& list) {
    // Linear and physical PC are both given because paging can make them differ. In real mode CS
    // 1234h with EIP 10h gives linear 12350h; with paging on, the page tables decide which
    // physical address that is.
    list.push_back(MakeTool("get_i386_status", "Get Intel 80386 Status",
                            "Read the CPU: general, segment, control, debug and test registers, EFLAGS, CS:EIP with "
                            "linear and physical PC, mode, CPL, IOPL, last exception and GDTR/IDTR/LDTR/TR; the TSC "
                            "and MSRs on a Pentium; the x87 when fitted.",
                            kReadQuery, EmptySchema()));
    // start is an entry number, not a selector or byte offset: selector 1Bh has its index in the
    // bits above the lowest three, so it is entry 3. The maximum count of 256 covers a full IDT in
    // one call, but a GDT can hold 8192 entries and then has to be read in steps through start.
    list.push_back(MakeTool(
        "get_i386_descriptors", "Get i386 Descriptors",
        "Decode GDT, LDT or IDT entries, with gate targets and symbols; in real and VM86 mode the IDT is the IVT.",
        kReadQuery,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"table", json::object({{"type", "string"}, {"enum", json::array({"gdt", "ldt", "idt"})}})},
                   {"start",
                    json::object({{"type", "integer"}, {"description", "First entry. Default 0."}, {"minimum", 0}})},
                   {"count", json::object({{"type", "integer"},
                                           {"description", "Entries. Default 64."},
                                           {"minimum", 1},
                                           {"maximum", 256}})}})},
             {"required", json::array({"table"})},
             {"additionalProperties", false}})));
    // index is the top ten bits of a linear address, hence 0-1023, and each entry spans 4 MB. For
    // C0100000h it is 768, whose table maps C0000000h to C03FFFFFh. Entries that are not present
    // are left out, so a position in the answer is not an index.
    list.push_back(MakeTool(
        "get_page_directory", "Get Page Directory",
        "List the present page-directory entries, or the present pages of one page table, with linear and physical "
        "addresses and flags.",
        kReadQuery,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"index",
                    json::object({{"type", "integer"},
                                  {"description", "Directory entry whose page table to list; omit for the directory."},
                                  {"minimum", 0},
                                  {"maximum", 1023}})}})},
             {"additionalProperties", false}})));
    // name is a plain string without an enum, as the valid set depends on the CPU model: CR4 needs
    // a Pentium, TR3-TR5 a 486. value is hex text, so "10" means 16. Order matters when building a
    // protected mode setup: LDTR and TR are loaded from the GDT at the time of the write, so
    // GDTR_BASE, GDTR_LIMIT and the descriptors have to be in place first.
    list.push_back(MakeTool(
        "write_i386_register", "Write Intel 80386 Register",
        "Write a CPU register. Segment registers load like the CPU does, failing on an invalid descriptor; LDTR and TR "
        "load from the GDT like LLDT and LTR.",
        kChangeRepeatable,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"name", json::object({{"type", "string"},
                                          {"description",
                                           "EAX, EBX, ECX, EDX, ESI, EDI, EBP, ESP, EIP, EFLAGS, CR0, CR2, CR3, CR4 "
                                           "(Pentium), DR0-DR7, TR3-TR5 (486), TR6, TR7, CS, DS, ES, FS, GS, SS, LDTR, "
                                           "TR, GDTR_BASE, GDTR_LIMIT, IDTR_BASE or IDTR_LIMIT."}})},
                   {"value", json::object({{"type", "string"}, {"description", "Hex value."}})}})},
             {"required", json::array({"name", "value"})},
             {"additionalProperties", false}})));
    // Nothing is required; an empty call starts at the current instruction. end_address counts its
    // own byte, so 1000 to 100F covers 16 bytes. code_size decides how bytes are split: B8 34 12
    // 00 00 is a single mov eax,1234h in 32-bit code, but mov ax,1234h and an add in 16-bit code.
    // auto follows the current CS, so code of the other size elsewhere needs an explicit value.
    // The sizes are strings like auto, and the number 16 fails the enum.
    list.push_back(MakeTool(
        "get_disassembly", "Get Disassembly",
        "Disassemble current memory in Intel syntax: addresses, bytes, prefixes, mnemonic and operands. Give "
        "end_address or count, not both.",
        kReadQuery,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"start_address", json::object({{"type", "string"},
                                                   {"description",
                                                    "Linear hex, SR:offset or SSSS:offset. Default the current "
                                                    "instruction. A segment decodes in it."}})},
                   {"end_address",
                    json::object(
                        {{"type", "string"},
                         {"description",
                          "Last byte, inclusive; at most 0x10000 bytes on. An instruction past it is left out."}})},
                   {"count", json::object({{"type", "integer"},
                                           {"description", "Instructions, instead of end_address."},
                                           {"minimum", 1},
                                           {"maximum", 1000}})},
                   {"code_size", json::object({{"type", "string"},
                                               {"description", "Default auto, from the current CS."},
                                               {"enum", json::array({"auto", "16", "32"})}})},
                   {"resolve_symbols",
                    json::object({{"type", "boolean"}, {"description", "Add symbols. Default false."}})},
                   {"detailed",
                    json::object({{"type", "boolean"},
                                  {"description",
                                   "Add control flow and targets, port names for IN/OUT, vector names for INT and, at "
                                   "the current instruction, the BIOS or DOS function in AX. Default false."}})}})},
             {"additionalProperties", false}})));
    // Interrupts and exceptions are listed beside calls because they push a return address too,
    // which leads from a handler back to the interrupted code.
    list.push_back(MakeTool("get_call_stack", "Get Call Stack",
                            "List the call stack: calls, interrupts and exceptions with source, destination and return "
                            "addresses and symbols.",
                            kReadQuery, EmptySchema()));
    // Several actions share one record, so only action can be required: add and remove need an
    // address, list does not. The record also has a single kind constant, which has to suit the
    // actions that change bookmarks although list only reads.
    list.push_back(MakeTool(
        "disassembler_bookmarks", "Disassembler Bookmarks", "Add, remove or list disassembler bookmarks.", kChangeOnce,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"action", json::object({{"type", "string"}, {"enum", json::array({"add", "remove", "list"})}})},
                   {"address",
                    json::object({{"type", "string"},
                                  {"description", "Linear hex, SR:offset or SSSS:offset. For add and remove."}})},
                   {"name", json::object({{"type", "string"}, {"description", "Optional name, for add."}})}})},
             {"required", json::array({"action"})},
             {"additionalProperties", false}})));
    // The kind constant is a host file one because load reads a file, though the other actions do
    // not. name has two uses: the new label for add, an exact match for list, where filter takes a
    // part of a name. With 450 symbols and the default count, pages start at 0, 200 and 400, and
    // the last holds 50. For a program symbol, 0012:0034 with load segment 1000h becomes
    // 1012:0034, linear 10154h; a plain 1500h with base 200000h becomes 201500h.
    list.push_back(MakeTool(
        "symbols", "Symbols",
        "add sets or renames a user symbol, which wins over automatic labels; remove deletes the symbol at address; "
        "list pages through user symbols and automatic labels (total and has_more tell what is left), or looks up an "
        "exact name or an address; load reads user symbols from a file: 'ADDRESS NAME', 'NAME = ADDRESS' or EQU lines, "
        "GNU nm output, GNU ld or NASM maps, comments after ; or #, linear hex or SSSS:OOOOOOOO addresses. With "
        "program the symbols belong to the running program and go when it exits: SSSS:OOOO counts from its load "
        "segment (TLINK, LINK and WLINK maps too), plain addresses from its base.",
        kHostFilesRepeatable,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"action",
                    json::object({{"type", "string"}, {"enum", json::array({"add", "remove", "list", "load"})}})},
                   {"address",
                    json::object({{"type", "string"}, {"description", "Linear hex, SR:offset or SSSS:offset."}})},
                   {"name", json::object({{"type", "string"},
                                          {"description",
                                           "add: letters, digits, _ . @ ? $, not starting with a digit. list: exact "
                                           "name, every match."}})},
                   {"filter",
                    json::object({{"type", "string"}, {"description", "list: case-insensitive part of the name."}})},
                   {"start",
                    json::object(
                        {{"type", "integer"}, {"description", "list: first symbol. Default 0."}, {"minimum", 0}})},
                   {"count", json::object({{"type", "integer"},
                                           {"description", "list: symbols per page. Default 200."},
                                           {"minimum", 1},
                                           {"maximum", 1000}})},
                   {"file_path", json::object({{"type", "string"}, {"description", "load: absolute path."}})},
                   {"program",
                    json::object(
                        {{"type", "boolean"},
                         {"description",
                          "load: the running program's symbols, rebased to where DOS loaded it. Default false."}})}})},
             {"required", json::array({"action"})},
             {"additionalProperties", false}})));
    // The call boots the machine, so the state of the running session is lost unless save_state
    // was called before. Because it returns before the program has run, its answer cannot hold an
    // exit code. stop_at_entry gives time to set breakpoints before any program code executes; a
    // DJGPP program stops later, as its own code must run first to report the base. The doubled
    // backslash in the example is C++ escaping, and the agent sees one.
    list.push_back(MakeTool(
        "run_program", "Run Program",
        "Rebuild the open game's disk from its folder, boot and run a program through ZAZAVA, which reports where DOS "
        "loaded it, its console output and its exit code. The game descriptor's program and arguments by default. "
        "Returns at once: poll get_program_status.",
        kChangeOnce,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object({{"command", json::object({{"type", "string"},
                                                      {"description",
                                                       "Program and arguments, relative to the game's folder, e.g. "
                                                       "'BUILD\\TEST.EXE -v'. Default: the descriptor's."}})},
                            {"stop_at_entry",
                             json::object({{"type", "boolean"},
                                           {"description",
                                            "Stop in the debugger at the program's first instruction (for a DJGPP "
                                            "program with zazava.c, when it reports its base). Default false."}})}})},
             {"additionalProperties", false}})));
    // Takes no command, since it repeats the last one; use run_program to change the program or
    // its arguments.
    list.push_back(MakeTool("relaunch_game", "Relaunch Game",
                            "Rebuild the open game's disk from its folder and run the same program again, keeping the "
                            "debugger's breakpoints. Use it after a host rebuild.",
                            kChangeOnce, EmptySchema()));
    // The polling partner of run_program and relaunch_game. Look at the state before the exit
    // code, which has a meaning only once the program has exited. The console size tells whether
    // get_program_output has anything new to read.
    list.push_back(MakeTool("get_program_status", "Get Program Status",
                            "State of the program ZAZAVA runs (none, running, exited): DOS and host path, PSP, entry, "
                            "load segment, base (and whether the program reported it), symbol file, exit code and "
                            "termination, and the program console's size.",
                            kReadQuery, EmptySchema()));
    // since is a running position in the output, not a line or a time. With 40000 characters of
    // plain text and the default max_bytes, calls go from 0 to 16384 and 32768, and the third ends
    // at 40000. Passing that value again later returns just what was written since, while leaving
    // it out starts over at 0.
    list.push_back(MakeTool(
        "get_program_output", "Get Program Output",
        "Read the program console: DOS console output mirrored by ZAZAVA, port E9h and krv_printf. Pass the previous "
        "answer's next as since to read only what is new.",
        kReadQuery,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"since",
                    json::object({{"type", "integer"},
                                  {"description", "Characters written before this count are skipped. Default 0."}})},
                   {"max_bytes", json::object({{"type", "integer"}, {"description", "1-65536. Default 16384."}})}})},
             {"additionalProperties", false}})));
    // Depends on an earlier run_program or relaunch_game, as the data is there only once ZAZAVA
    // has run. Reading memory instead of calling DOS matters because DOS is not reentrant: a call
    // made while the InDOS flag is set could corrupt its state. The chain is followed by segment:
    // a control block at 0800h that owns 0100h paragraphs is followed by one at 0901h, the extra
    // one being the block's own header.
    list.push_back(
        MakeTool("get_dos_status", "Get DOS Status",
                 "Read DOS's state without calling it, once ZAZAVA has run: DOS version, InDOS flag, the memory "
                 "control block chain with owners, free conventional memory and the running program's PSP.",
                 kReadQuery, EmptySchema()));
}
