// Processor, disassembly, symbol and DOS program tools: their records. The
// handlers live with the execution tools.

#include "mcp/mcp_address.h"
#include "mcp/mcp_dispatch.h"
#include "mcp/mcp_tool_record.h"

using nlohmann::json;

// The records of this family, in tool list order.

namespace {

using namespace mcp_schema;
using namespace mcp_tool_args;

// Refuses a value that does not parse as hex before anything is written. The register name is not
// looked at here; it goes as text to WriteI386Register.
bool CheckWriteI386Register(McpToolContext* context, const json& args, json& result) {
    uint32_t value = 0;
    if (!McpToolDispatcher::ParseHexArgument(args, "value", value)) {
        result = Error("Invalid value format");
        return false;
    }
    return true;
}

// Settles which of the two ways to bound the listing was used and validates the addresses. It
// hands nothing on except the verdict and an error, so RunGetDisassembly parses the same arguments
// again and both must treat defaults alike.
bool CheckGetDisassembly(McpToolContext* context, const json& args, json& result) {
    // Zero stands for "count not given". The schema starts count at 1, so a real request does not
    // collide with it.
    int64_t count = IntArg(args, "count", 0);
    McpParsedAddress start;
    if (Has(args, "start_address")) {
        if (!ParseAddressArg(context, args, "start_address", start, result)) return false;
    } else {
        // Without a start address the listing begins at the current instruction. The range check
        // below needs this value too, because end_address may be given alone.
        start.linear = mcp_current_linear_pc(context);
    }
    bool has_end = Has(args, "end_address");
    if (count == 0 && !has_end) {
        result = Error("Give end_address or count");
        return false;
    }
    // A count and an end could contradict each other, so giving both is an error and neither takes
    // precedence.
    if (count != 0 && has_end) {
        result = Error("Give end_address or count, not both");
        return false;
    }
    // The end address matters only without a count; with a count the size is bounded by the
    // schema's limit of 1000 instructions.
    if (count == 0) {
        McpParsedAddress end;
        if (!ParseAddressArg(context, args, "end_address", end, result)) return false;
        // This has to come before the size check: with start above end the unsigned subtraction
        // there would wrap to a huge number and the caller would be told that the range is too
        // large.
        if (start.linear > end.linear) {
            result = Error("start_address must be <= end_address");
            return false;
        }
        // The end is inclusive, hence the + 1, and the sum is done in 64 bits. From 0 to
        // 0xFFFFFFFF is 0x100000000 bytes, which would wrap to 0 in 32 bits and pass. From 0x1000,
        // an end of 0x10FFF makes exactly 0x10000 and is accepted, while 0x11000 is refused.
        if (static_cast<uint64_t>(end.linear) - start.linear + 1 > 0x10000) {
            result = Error("Address range too large; maximum is 0x10000 bytes");
            return false;
        }
    }
    return true;
}

// Listing needs no arguments. Add and remove both need an address that parses; the name stays
// optional and is not checked.
bool CheckDisassemblerBookmarks(McpToolContext* context, const json& args, json& result) {
    const McpAction action = ActionArg(args);
    if (action == McpAction::kList) return true;
    if (!Has(args, "address")) {
        result = Error(std::string("address is required to ") + ActionName(action));
        return false;
    }
    McpParsedAddress address;
    // The parsed address is dropped. The call is made for its verdict and for the error that it
    // leaves in result.
    return ParseAddressArg(context, args, "address", address, result);
}

// Each action has its own required arguments, so the schema can demand only the action and the
// rest is checked here. Load is settled first because it takes a file and no address.
bool CheckSymbols(McpToolContext* context, const json& args, json& result) {
    const McpAction action = ActionArg(args);
    if (action == McpAction::kLoad) {
        if (!Has(args, "file_path")) {
            result = Error("file_path is required to load");
            return false;
        }
        return true;
    }
    McpParsedAddress address;
    if (action == McpAction::kList) {
        // Adds up the presence tests, so the sum is how many of the three selectors were given:
        // filter with address makes 2 and is refused. Zero is fine and lists everything.
        int given = Has(args, "filter") + Has(args, "name") + Has(args, "address");
        if (given > 1) {
            result = Error("Give one of filter, name or address");
            return false;
        }
        // A list without an address is valid at once through the short circuit; with one, the
        // parse decides.
        return !Has(args, "address") || ParseAddressArg(context, args, "address", address, result);
    }
    if (!Has(args, "address")) {
        result = Error(std::string("address is required to ") + ActionName(action));
        return false;
    }
    if (!ParseAddressArg(context, args, "address", address, result)) return false;
    // With load and list already handled, add and remove are left. Remove goes by address alone,
    // so a name is demanded only for add. When both address and name are missing, the address is
    // reported first.
    if (action != McpAction::kRemove && !Has(args, "name")) {
        result = Error("name is required to add");
        return false;
    }
    return true;
}

// The result of the parse is not tested here because CheckWriteI386Register, the check in the same
// record, has already accepted the same text. Should the check be taken out of the record, a bad
// value would be written as whatever the parser leaves in value, which starts at 0.
void RunWriteI386Register(McpToolContext* context, const json& args, json& result) {
    uint32_t value = 0;
    McpToolDispatcher::ParseHexArgument(args, "value", value);
    context->WriteI386Register(result, StringArg(args, "name"), value);
}

void RunGetI386Descriptors(McpToolContext* context, const json& args, json& result) {
    // The defaults 0 and 64 are repeated in the schema's descriptions, so a change here has to be
    // made there as well.
    context->GetI386Descriptors(result, StringArg(args, "table"), IntArg(args, "start", 0), IntArg(args, "count", 64));
}

void RunGetPageDirectory(McpToolContext* context, const json& args, json& result) {
    // An index of -1 stands for "omitted" and asks for the directory itself. Zero could not serve,
    // as entry 0 is a real directory entry.
    context->GetPageDirectory(result, IntArg(args, "index", -1));
}

// Turns since into an unsigned position. A missing, negative or non-integer value leaves from at
// 0, which reads from the beginning.
void RunGetProgramOutput(McpToolContext* context, const json& args, json& result) {
    auto since = args.find("since");
    uint64_t from = 0;
    // The JSON library keeps signed and unsigned integers apart, and is_number_integer is true for
    // both. Testing unsigned first keeps values above the signed 64-bit maximum intact. The signed
    // branch takes positive numbers only, so -5 is not cast to a huge position.
    if (since != args.end() && since->is_number_unsigned())
        from = since->get<uint64_t>();
    else if (since != args.end() && since->is_number_integer() && since->get<int64_t>() > 0)
        from = static_cast<uint64_t>(since->get<int64_t>());
    context->GetProgramOutput(result, from, IntArg(args, "max_bytes", 16384));
}

// List is answered before any address is parsed, because it has none. After that the schema leaves
// add and remove, so whatever is not add removes.
void RunDisassemblerBookmarks(McpToolContext* context, const json& args, json& result) {
    const McpAction action = ActionArg(args);
    if (action == McpAction::kList) {
        context->DisassemblerBookmarksList(result);
        return;
    }
    McpParsedAddress address;
    // On a failed parse the error is already in result, and returning here keeps the bookmarks
    // untouched.
    if (!ParseAddressArg(context, args, "address", address, result)) return;
    if (action == McpAction::kAdd)
        context->DisassemblerBookmarksAdd(result, address.linear, StringArg(args, "name"));
    else
        context->DisassemblerBookmarksRemove(result, address.linear);
}

// Repeats the address parsing of CheckGetDisassembly, with the same default start. The start is
// passed on as the whole parsed address, since a segmented address also decides how the code is
// decoded, while the end is needed as a linear number only.
void RunGetDisassembly(McpToolContext* context, const json& args, json& result) {
    McpParsedAddress start;
    if (Has(args, "start_address")) {
        if (!ParseAddressArg(context, args, "start_address", start, result)) return;
    } else {
        start.linear = mcp_current_linear_pc(context);
    }
    int64_t count = IntArg(args, "count", 0);
    // The end stays 0 when a count is given, so GetDisassembly has to go by count first and must
    // not read this 0 as an address.
    uint32_t end = 0;
    if (count == 0) {
        McpParsedAddress last;
        if (!ParseAddressArg(context, args, "end_address", last, result)) return;
        end = last.linear;
    }
    const std::string size = StringArg(args, "code_size", "auto");
    // Zero stands for auto, the size taken from the current CS. Any text other than "16" or "32"
    // ends there too, including the default.
    const int code_size = size == "16" ? 16 : size == "32" ? 32 : 0;
    context->GetDisassembly(result, start, end, count, code_size, BoolArg(args, "resolve_symbols", false),
                            BoolArg(args, "detailed", false));
}

// Routes one tool to six context methods: the action picks the group, and for list the argument
// that is present picks the lookup. It relies on CheckSymbols having allowed at most one of name,
// address and filter.
void RunSymbols(McpToolContext* context, const json& args, json& result) {
    const McpAction action = ActionArg(args);
    if (action == McpAction::kLoad) {
        context->SymbolsLoad(result, StringArg(args, "file_path"), BoolArg(args, "program", false));
        return;
    }
    McpParsedAddress address;
    if (action == McpAction::kList) {
        // The tests run name, address, then filter. The last branch also serves a plain list, with
        // the filter argument absent and paging from 0 by 200.
        if (Has(args, "name")) {
            context->SymbolsFindByName(result, StringArg(args, "name"));
        } else if (Has(args, "address")) {
            // When the address does not parse, no lookup is made and the parser's error stays as
            // the answer.
            if (ParseAddressArg(context, args, "address", address, result))
                context->SymbolsFindByAddress(result, address.linear);
        } else {
            context->SymbolsList(result, StringArg(args, "filter"), IntArg(args, "start", 0),
                                 IntArg(args, "count", 200));
        }
        return;
    }
    // Add and remove share this parse. Add goes on with the name that the check demanded; remove
    // ignores a name if one is given.
    if (!ParseAddressArg(context, args, "address", address, result)) return;
    if (action == McpAction::kAdd)
        context->SymbolsAdd(result, address.linear, StringArg(args, "name"));
    else
        context->SymbolsRemove(result, address.linear);
}

void RunRunProgram(McpToolContext* context, const json& args, json& result) {
    // Both arguments are optional, so a call with none still starts a run: by the tool's
    // description that is the game descriptor's own program, without a stop at its entry.
    context->RunProgram(result, StringArg(args, "command"), BoolArg(args, "stop_at_entry", false));
}

}  // namespace

std::span<const McpToolRecord> mcp_cpu_tools() {
    // The table is static because the returned span does not own its elements: an automatic array
    // would be gone by the time the caller reads it. It is built on the first call and shared by
    // later ones. Designated initializers must keep the order in which McpToolRecord declares its
    // fields. A record without check has no extra validation of its own, and NoValues adapts
    // context methods that take nothing but the result.
    static const McpToolRecord kTools[] = {
        {.name = "get_i386_status",
         .title = "Get Intel 80386 Status",
         .description = "Read the CPU: general, segment, control, debug and test registers, EFLAGS, CS:EIP with linear "
                        "and physical PC, mode, CPL, IOPL, last exception and GDTR/IDTR/LDTR/TR; the TSC and MSRs on a "
                        "Pentium; the x87 when fitted.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kCpu,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::GetI386Status>,
         .direct = true},
        {.name = "get_i386_descriptors",
         .title = "Get i386 Descriptors",
         .description =
             "Decode GDT, LDT or IDT entries, with gate targets and symbols; in real and VM86 mode the IDT is the IVT.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kCpu,
         .schema = Object({{"table", Enum({"gdt", "ldt", "idt"})},
                           {"start", IntegerAtLeast(0, "First entry. Default 0.")},
                           {"count", IntegerRange(1, 256, "Entries. Default 64.")}},
                          {"table"}),
         .run = RunGetI386Descriptors},
        {.name = "get_page_directory",
         .title = "Get Page Directory",
         .description = "List the present page-directory entries, or the present pages of one page table, with linear "
                        "and physical addresses and flags.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kCpu,
         .schema = Object(
             {{"index", IntegerRange(0, 1023, "Directory entry whose page table to list; omit for the directory.")}}),
         .run = RunGetPageDirectory},
        {.name = "write_i386_register",
         .title = "Write Intel 80386 Register",
         .description = "Write a CPU register. Segment registers load like the CPU does, failing on an invalid "
                        "descriptor; LDTR and TR load from the GDT like LLDT and LTR.",
         .annotations = &kChangeRepeatable,
         .category = McpToolCategory::kCpu,
         .schema = Object({{"name", String("EAX, EBX, ECX, EDX, ESI, EDI, EBP, ESP, EIP, EFLAGS, CR0, CR2, CR3, CR4 "
                                           "(Pentium), DR0-DR7, TR3-TR5 (486), TR6, TR7, CS, DS, ES, FS, GS, SS, LDTR, "
                                           "TR, GDTR_BASE, GDTR_LIMIT, IDTR_BASE or IDTR_LIMIT.")},
                           {"value", String("Hex value.")}},
                          {"name", "value"}),
         .check = CheckWriteI386Register,
         .run = RunWriteI386Register},
        {.name = "get_disassembly",
         .title = "Get Disassembly",
         .description = "Disassemble current memory in Intel syntax: addresses, bytes, prefixes, mnemonic and "
                        "operands. Give end_address or count, not both.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kDisassembly,
         .schema = Object(
             {{"start_address",
               String(
                   "Linear hex, SR:offset or SSSS:offset. Default the current instruction. A segment decodes in it.")},
              {"end_address",
               String("Last byte, inclusive; at most 0x10000 bytes on. An instruction past it is left out.")},
              {"count", IntegerRange(1, 1000, "Instructions, instead of end_address.")},
              {"code_size", Enum({"auto", "16", "32"}, "Default auto, from the current CS.")},
              {"resolve_symbols", Boolean("Add symbols. Default false.")},
              {"detailed", Boolean("Add control flow and targets, port names for IN/OUT, vector names for INT and, at "
                                   "the current instruction, the BIOS or DOS function in AX. Default false.")}}),
         .check = CheckGetDisassembly,
         .run = RunGetDisassembly,
         .direct = true},
        {.name = "get_call_stack",
         .title = "Get Call Stack",
         .description = "List the call stack: calls, interrupts and exceptions with source, destination and return "
                        "addresses and symbols.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kDisassembly,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::GetCallStack>},
        {.name = "disassembler_bookmarks",
         .title = "Disassembler Bookmarks",
         .description = "Add, remove or list disassembler bookmarks.",
         .annotations = &kChangeOnce,
         .category = McpToolCategory::kDisassembly,
         .schema = Object({{"action", Enum({"add", "remove", "list"})},
                           {"address", String("Linear hex, SR:offset or SSSS:offset. For add and remove.")},
                           {"name", String("Optional name, for add.")}},
                          {"action"}),
         .check = CheckDisassemblerBookmarks,
         .run = RunDisassemblerBookmarks},
        {.name = "symbols",
         .title = "Symbols",
         .description =
             "add sets or renames a user symbol, which wins over automatic labels; remove deletes the symbol at "
             "address; list pages through user symbols and automatic labels (total and has_more tell what is left), or "
             "looks up an exact name or an address; load reads user symbols from a file: 'ADDRESS NAME', 'NAME = "
             "ADDRESS' or EQU lines, GNU nm output, GNU ld or NASM maps, comments after ; or #, linear hex or "
             "SSSS:OOOOOOOO addresses. With program the symbols belong to the running program and go when it exits: "
             "SSSS:OOOO counts from its load segment (TLINK, LINK and WLINK maps too), plain addresses from its base.",
         .annotations = &kHostFilesRepeatable,
         .category = McpToolCategory::kSymbols,
         .schema = Object(
             {{"action", Enum({"add", "remove", "list", "load"})},
              {"address", String("Linear hex, SR:offset or SSSS:offset.")},
              {"name",
               String("add: letters, digits, _ . @ ? $, not starting with a digit. list: exact name, every match.")},
              {"filter", String("list: case-insensitive part of the name.")},
              {"start", IntegerAtLeast(0, "list: first symbol. Default 0.")},
              {"count", IntegerRange(1, 1000, "list: symbols per page. Default 200.")},
              {"file_path", String("load: absolute path.")},
              {"program",
               Boolean("load: the running program's symbols, rebased to where DOS loaded it. Default false.")}},
             {"action"}),
         .check = CheckSymbols,
         .run = RunSymbols},
        {.name = "run_program",
         .title = "Run Program",
         .description = "Rebuild the open game's disk from its folder, boot and run a program through ZAZAVA, which "
                        "reports where DOS loaded it, its console output and its exit code. The game descriptor's "
                        "program and arguments by default. Returns at once: poll get_program_status.",
         .annotations = &kChangeOnce,
         .category = McpToolCategory::kProgram,
         .schema =
             Object({{"command", String("Program and arguments, relative to the game's folder, e.g. 'BUILD\\TEST.EXE "
                                        "-v'. Default: the descriptor's.")},
                     {"stop_at_entry", Boolean("Stop in the debugger at the program's first instruction (for a DJGPP "
                                               "program with zazava.c, when it reports its base). Default false.")}}),
         .run = RunRunProgram},
        {.name = "relaunch_game",
         .title = "Relaunch Game",
         .description = "Rebuild the open game's disk from its folder and run the same program again, keeping the "
                        "debugger's breakpoints. Use it after a host rebuild.",
         .annotations = &kChangeOnce,
         .category = McpToolCategory::kProgram,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::RelaunchGame>},
        {.name = "get_program_status",
         .title = "Get Program Status",
         .description = "State of the program ZAZAVA runs (none, running, exited): DOS and host path, PSP, entry, load "
                        "segment, base (and whether the program reported it), symbol file, exit code and termination, "
                        "and the program console's size.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kProgram,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::GetProgramStatus>},
        {.name = "get_program_output",
         .title = "Get Program Output",
         .description = "Read the program console: DOS console output mirrored by ZAZAVA, port E9h and krv_printf. "
                        "Pass the previous answer's next as since to read only what is new.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kProgram,
         .schema = Object({{"since", Integer("Characters written before this count are skipped. Default 0.")},
                           {"max_bytes", Integer("1-65536. Default 16384.")}}),
         .run = RunGetProgramOutput},
        {.name = "get_dos_status",
         .title = "Get DOS Status",
         .description = "Read DOS's state without calling it, once ZAZAVA has run: DOS version, InDOS flag, the memory "
                        "control block chain with owners, free conventional memory and the running program's PSP.",
         .annotations = &kReadQuery,
         .category = McpToolCategory::kProgram,
         .schema = NoArguments(),
         .run = NoValues<&McpToolContext::GetDosStatus>},
    };
    // The span takes its length from the array, so a record added to the table is listed without a
    // count to update.
    return kTools;
}
