// Tool records: Debugger execution control and breakpoints.

// Descriptions are written for the agent: what the tool does, its limits
// and its defaults; the input schemas are what the argument check enforces.

#include "mcp/mcp_catalogue_common.h"

using nlohmann::json;

// Appends the records for running, stepping, resetting and stopping the emulated CPU to the
// caller's list, in call order. Stepping into, over or out answers before the CPU has stopped, so
// the descriptions send the agent to debug_get_status to learn the outcome, and to debug_pause
// when a routine never returns. Tool names quoted inside descriptions are plain text: renaming a
// tool means changing them by hand too. Long descriptions are adjacent literals joined without a
// separator, so each piece has to carry its own space at the break.
void McpToolRegistry::AddExecutionTools(json& list) {
    // A second pause leaves the machine paused, so this passes kChangeRepeatable. The steps below
    // pass kChangeOnce: each repeat moves the CPU on again.
    list.push_back(MakeTool("debug_pause", "Debug Pause", "Pause at the current instruction and enter the debugger.",
                            kChangeRepeatable, EmptySchema()));
    list.push_back(MakeTool("debug_continue", "Debug Continue", "Resume execution from a pause or breakpoint.",
                            kChangeRepeatable, EmptySchema()));
    // A REP instruction counts as one step however large its count: REP MOVSB with CX = 100 copies
    // all 100 bytes before the debugger stops again.
    list.push_back(MakeTool("debug_step_into", "Debug Step Into",
                            "Step one instruction, entering calls and interrupts; a REP instruction runs all its "
                            "elements. Answers at once; poll debug_get_status.",
                            kChangeOnce, EmptySchema()));
    // Differs from debug_step_into only at calls and interrupts, which run to their return here.
    // That can take any amount of time, hence the pointer to debug_pause.
    list.push_back(MakeTool("debug_step_over", "Debug Step Over",
                            "Step one instruction, running through CALLs, INT n handlers and IRQs. Answers at once; "
                            "poll debug_get_status, and debug_pause stops a call that doesn't return.",
                            kChangeOnce, EmptySchema()));
    // The empty call stack is the edge case: with no routine to leave, the tool falls back to a
    // single instruction instead of running on without a stopping point.
    list.push_back(MakeTool(
        "debug_step_out", "Debug Step Out",
        "Run until the current subroutine or interrupt handler returns; with an empty call stack it steps one "
        "instruction. Answers at once; poll debug_get_status, and debug_pause stops a routine that doesn't return.",
        kChangeOnce, EmptySchema()));
    // Two limits apply to frames. The schema's maximum of 216000 holds for both modes, while the
    // 1800 for waiting calls is stated in the description, as one maximum can't depend on wait. So
    // frames 5000 with wait false is within both, but frames 5000 alone passes the schema and
    // exceeds the waiting limit, because wait defaults to true. A breakpoint can end the run
    // early, so the agent should read the frames run from the answer.
    list.push_back(MakeTool(
        "debug_step_frame", "Debug Step Frame",
        "Run frames with breakpoints active, then pause. By default it answers when they finish or a breakpoint stops "
        "them, with the debug_get_status fields, frames run and breakpoint_hit.",
        kChangeOnce,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"frames", json::object({{"type", "integer"},
                                            {"description", "Default 1, at most 1800 when waiting."},
                                            {"minimum", 1},
                                            {"maximum", 216000}})},
                   {"wait",
                    json::object({{"type", "boolean"},
                                  {"description",
                                   "Default true. false answers at once; poll debug_get_status or debug_pause."}})}})},
             {"additionalProperties", false}})));
    // Both arguments are optional, so an empty object is a plain reset. boot applies to this reset
    // alone. stop_at_start has three cases: true, false, and left out, which follows the Start
    // Paused setting; giving it a default of false in the schema would lose the third.
    list.push_back(MakeTool(
        "debug_reset", "Debug Reset", "Reset the PC; boot picks the boot device for this reset.", kChangeOnce,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"boot", json::object({{"type", "string"},
                                          {"description", "Boot device: a floppy drive, the hard disks or the CD-ROM."},
                                          {"enum", json::array({"floppy1", "floppy2", "hard_disk", "cdrom"})}})},
                   {"stop_at_start", json::object({{"type", "boolean"},
                                                   {"description",
                                                    "Stop in the debugger before the first instruction; the answer's "
                                                    "paused tells. Default: the Start Paused setting."}})}})},
             {"additionalProperties", false}})));
    list.push_back(MakeTool("debug_get_status", "Debug Get Status",
                            "Read the debugger state: paused, breakpoint hit, linear and logical PC, CPU mode, halted, "
                            "media and frames run since reset.",
                            kReadQuery, EmptySchema()));
    // address is a string because it takes several forms, which the schema doesn't tell apart. In
    // real mode a segment counts 16 bytes, so 1234:0010 is linear 12340h + 10h = 12350h.
    list.push_back(MakeTool(
        "debug_run_to_cursor", "Debug Run To Cursor", "Run until the CPU reaches an address.", kChangeOnce,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object({{"address", json::object({{"type", "string"},
                                                      {"description", "Linear hex, SR:offset or SSSS:offset."}})}})},
             {"required", json::array({"address"})},
             {"additionalProperties", false}})));
    // enabled sets a state and doesn't flip it, so sending true twice leaves fast forward on.
    // speed is an index, not a factor: 1 means 2x and 3 happens to mean 3x. A new speed needs both
    // the maximum and the list in the description extended.
    list.push_back(MakeTool(
        "toggle_fast_forward", "Toggle Fast Forward", "Turn fast forward on or off, optionally setting its speed.",
        kChangeRepeatable,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"enabled", json::object({{"type", "boolean"}, {"description", "true turns it on."}})},
                   {"speed", json::object({{"type", "integer"},
                                           {"description",
                                            "0=1.5x, 1=2x, 2=2.5x, 3=3x, 4=unlimited. Omit to keep the current speed."},
                                           {"minimum", 0},
                                           {"maximum", 4}})}})},
             {"required", json::array({"enabled"})},
             {"additionalProperties", false}})));
    // One tool covers five actions, so only action is required; which other arguments matter
    // depends on it and is told in the text. end_address is inclusive: 1000 to 100F covers 16
    // bytes. vector and irq differ once a program moves the PIC's vectors: with the BIOS layout
    // IRQ 1 is vector 08h + 1 = 09h and IRQ 12 is 70h + 4 = 74h, but irq 1 still matches after a
    // move and vector 9 doesn't. disable_all leaves each breakpoint's own enabled state alone, so
    // enable_all doesn't wake one that was set with enabled false.
    list.push_back(MakeTool(
        "breakpoints", "Breakpoints",
        "set adds a breakpoint or updates an existing one, remove deletes it, list shows them all, and disable_all and "
        "enable_all turn them all off or back on, each breakpoint keeping its own enabled state. An address breakpoint "
        "takes address, a range also end_address; execute stops before the instruction, read, write and access after "
        "it. linear and physical match the CPU's data accesses, physical (and linear while paging is off) also DMA "
        "transfers, io matches IN, OUT, INS and OUTS; descriptor table, TSS and page table accesses never trigger. An "
        "interrupt breakpoint takes vector, or irq for a line the PIC delivers wherever the program moved its vectors, "
        "and stops before the handler's first instruction.",
        kChangeRepeatable,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"action",
                    json::object({{"type", "string"},
                                  {"enum", json::array({"set", "remove", "list", "disable_all", "enable_all"})}})},
                   {"address", json::object({{"type", "string"},
                                             {"description",
                                              "Address or range start. linear: linear hex, SR:offset or SSSS:offset; "
                                              "physical and io: hex address or port."}})},
                   {"end_address",
                    json::object({{"type", "string"}, {"description", "Range end, inclusive, in the same form."}})},
                   {"type",
                    json::object({{"type", "string"},
                                  {"description",
                                   "Default execute for linear, read for physical and io; access is read or write."},
                                  {"enum", json::array({"execute", "read", "write", "access"})}})},
                   {"space", json::object({{"type", "string"},
                                           {"description", "Default linear."},
                                           {"enum", json::array({"linear", "physical", "io"})}})},
                   {"vector",
                    json::object({{"type", "integer"},
                                  {"description", "Vector 0-255 (exceptions 0-31, BIOS IRQs at 08h-0Fh and 70h-77h)."},
                                  {"minimum", 0},
                                  {"maximum", 255}})},
                   {"source",
                    json::object(
                        {{"type", "string"},
                         {"description",
                          "With vector: what raised it, hardware for a PIC IRQ, software for INT n. Default any."},
                         {"enum", json::array({"any", "exception", "hardware", "software"})}})},
                   {"irq", json::object({{"type", "integer"},
                                         {"description",
                                          "IRQ line: 0 timer, 1 keyboard, 4 COM1, 5 or 7 sound card, 6 floppy, 12 PS/2 "
                                          "mouse, 13 FPU, 14 and 15 IDE."},
                                         {"minimum", 0},
                                         {"maximum", 15}})},
                   {"enabled",
                    json::object({{"type", "boolean"},
                                  {"description", "set: false keeps it in the list, disabled. Default true."}})}})},
             {"required", json::array({"action"})},
             {"additionalProperties", false}})));
}
