// Tool records: System board devices and the video hardware.

// Descriptions are written for the agent: what the tool does, its limits
// and its defaults; the input schemas are what the argument check enforces.

#include "mcp/mcp_catalogue_common.h"

using nlohmann::json;

// Appends the records that show the state of the system board devices, the network card and the
// video cards, from single registers to pictures of video memory. write_crtc_register is the one
// tool here that changes the machine; the others carry kReadQuery. It and get_frame_buffer have
// required arguments, and the other tools can be called with none. Several video tools answer
// differently by the card fitted, so their texts name the VGA, Cirrus, EGA and CGA cases, and a
// new card type means going through those texts.
void McpToolRegistry::AddSystemVideoTools(json& list) {
    // A vector is the base from ICW2 plus the line on that PIC: with base 08, IRQ 4 arrives as
    // vector 0C. The decoded ICWs show that base after a guest has moved it.
    list.push_back(MakeTool("get_pic_status", "Get PIC Status",
                            "Read both 8259A PICs: per IRQ source, level, request, in-service, mask and vector, and "
                            "each PIC's decoded ICWs and modes.",
                            kReadQuery, EmptySchema()));
    // The 8254 takes a reload of 0 as 65536, so at 1.193182 MHz the period is about 54.9 ms and
    // not zero. Port 0061 is also part of get_system_status.
    list.push_back(MakeTool("get_pit_status", "Get PIT Status",
                            "Read the 8254: the three counters with gate, mode, reload, count, OUT, null count and "
                            "period, and the speaker and refresh toggle bits of port 0061.",
                            kReadQuery, EmptySchema()));
    // Page and address only make sense together: on the first controller, page 02 with address
    // 8000 is physical 028000.
    list.push_back(MakeTool(
        "get_dma_status", "Get DMA Status",
        "Read the two 8237 DMA controllers and their eight channels: device, mode, page, addresses and counts.",
        kReadQuery, EmptySchema()));
    // Joins the configuration, with the source of each setting, to the live state of the board, so
    // it can tell a wrong setting from something the guest changed.
    list.push_back(MakeTool("get_system_status", "Get System Status",
                            "Read the machine configuration (model, CPU, clock, RAM, FPU, video card, drives) with "
                            "where each setting came from and warnings, the board state (A20, port 0061, NMI mask, "
                            "POST code, turbo and the effective clock) and the built-in BIOS.",
                            kReadQuery, EmptySchema()));
    // The modes are needed to read the raw registers: an hour register holding hex 23 is 23
    // o'clock in BCD mode, but would be 35 in binary mode.
    list.push_back(MakeTool("get_rtc_status", "Get RTC Status",
                            "Read the MC146818 clock: date, time, modes, alarm, periodic rate, interrupt enables and "
                            "flags, and the registers.",
                            kReadQuery, EmptySchema()));
    // Two devices share one answer, so a key that doesn't arrive can be followed from the
    // keyboard's queue to the controller's output buffer. A20 is in get_system_status too.
    list.push_back(MakeTool("get_keyboard_status", "Get Keyboard Status",
                            "Read the 8042 keyboard controller and the MF2 keyboard: status, command byte, ports, "
                            "output buffer, A20, scan code set, LEDs, typematic, queued bytes and held keys.",
                            kReadQuery, EmptySchema()));
    // Both ports come in one answer, so there is no port argument. The baud rate follows from the
    // divisor: 115200 / 12 is 9600.
    list.push_back(MakeTool("get_serial_status", "Get Serial Status",
                            "Read the 16550A serial ports COM1 (03F8, IRQ 4) and COM2 (02F8, IRQ 3): what is attached, "
                            "baud, registers with their bits decoded and FIFOs.",
                            kReadQuery, EmptySchema()));
    // The receive ring is made of 256-byte pages and wraps from its stop page to its start page,
    // so a newer frame can lie at a lower address than an older one.
    list.push_back(MakeTool("get_network_status", "Get Network Status",
                            "Read the NE2000 network card and its session: port, IRQ, address, the DP8390's registers "
                            "with their bits decoded, receive ring, counters and the last frames sent and received.",
                            kReadQuery, EmptySchema()));
    // In 7F just bit 7 is clear. That bit is the inverted BUSY line, so a port with nothing
    // attached looks like a busy printer to the guest.
    list.push_back(MakeTool("get_parallel_status", "Get Parallel Status",
                            "Read LPT1 (0378 IRQ 7, nothing attached): data latch, status (7F with nothing attached) "
                            "and control, with the bits decoded.",
                            kReadQuery, EmptySchema()));
    // There is no required list, so a call without arguments is valid. max_bytes counts back from
    // the end: 200 on a log of 5000 bytes returns bytes 4800-4999 and drops the earliest POST
    // messages.
    list.push_back(MakeTool(
        "get_bios_log", "Get BIOS Log",
        "Read what the BIOS wrote to the debug console at port 0402: SeaBIOS's POST messages since power on, the last "
        "bytes when max_bytes is given.",
        kReadQuery,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"max_bytes", json::object({{"type", "integer"},
                                               {"description", "Last bytes to return, 1-65536. Default 65536."}})}})},
             {"additionalProperties", false}})));
    // The vertical interrupt depends on the card, so a reader of the answer can't count on it with
    // a CGA.
    list.push_back(MakeTool("get_crtc_status", "Get CRTC Status",
                            "Read the CRTC: mode, timing, frame size, beam position, scanout counters, cursor and "
                            "vertical interrupt. With a CGA it reads the 6845, which has no vertical interrupt.",
                            kReadQuery, EmptySchema()));
    // The two counts use different numbering: 25 registers are CR00-CR18 in hex, while the 6845's
    // 18 are R0-R17 in decimal.
    list.push_back(MakeTool("get_crtc_registers", "Get CRTC Registers",
                            "Read the 25 CRTC registers with their names, the index and the CR00-CR07 write "
                            "protection. With a CGA, the 6845's 18 registers.",
                            kReadQuery, EmptySchema()));
    // register is a decimal integer although the CR names are hex: CR18 is 24, the maximum, and
    // CR11 is 17. The 6845 names are decimal already, so R17 is 17 as well. The schema has one
    // maximum for both cards, and the lower CGA range is given in the text. value is hex, so '50'
    // means 80. Because write protection applies as it does for the CPU, a write to CR00-CR07 may
    // not take effect; get_crtc_registers shows what was kept.
    list.push_back(MakeTool(
        "write_crtc_register", "Write CRTC Register",
        "Write a CRTC register like the CPU, so the write protection, timing and trace logger see it. With a CGA, "
        "R0-R17 of the 6845.",
        kChangeRepeatable,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object({{"register", json::object({{"type", "integer"},
                                                       {"description", "CR00-CR18, or R0-R17 with a CGA."},
                                                       {"minimum", 0},
                                                       {"maximum", 24}})},
                            {"value", json::object({{"type", "string"}, {"description", "8-bit hex value."}})}})},
             {"required", json::array({"register", "value"})},
             {"additionalProperties", false}})));
    // Complements get_crtc_status, which covers timing and scanout, with the way from the CPU into
    // video memory and from there to the DAC.
    list.push_back(MakeTool("get_video_output_status", "Get Video Output Status",
                            "Read the video card's paths around the CRTC: memory window, chain-4, odd/even, write "
                            "pipeline, attribute controller and DAC; a Cirrus card adds its extended mode, clocks, "
                            "banks and linear aperture, an EGA or CGA its own registers and output.",
                            kReadQuery, EmptySchema()));
    // Gives the numbers behind the pictures of get_voodoo_buffer; the buffer layout here helps to
    // explain an image that looks wrong there.
    list.push_back(MakeTool("get_voodoo_status", "Get Voodoo Status",
                            "Read the 3dfx Voodoo Graphics: PCI window, status, FIFO, swaps and buffers, video timing, "
                            "clocks, frame buffer layout, registers, texture unit and statistics.",
                            kReadQuery, EmptySchema()));
    // front and back trade places at a swap, so back can show a frame that is still being drawn.
    // Leaving out buffer gives front.
    list.push_back(MakeTool(
        "get_voodoo_buffer", "Get Voodoo Buffer",
        "Image of a 3dfx Voodoo buffer: the front buffer as the monitor shows it, the back buffer, or the auxiliary "
        "depth or alpha buffer as grey levels.",
        kReadQuery,
        json::object({{"type", "object"},
                      {"properties",
                       json::object({{"buffer", json::object({{"type", "string"},
                                                              {"description", "Default front."},
                                                              {"enum", json::array({"front", "back", "aux"})}})}})},
                      {"additionalProperties", false}})));
    // The CRTC values come as bare hex here; get_crtc_registers gives the same set with names and
    // the write protection.
    list.push_back(MakeTool("get_vga_registers", "Get VGA Registers",
                            "Read the miscellaneous, feature, sequencer, graphics, CRTC and attribute registers as hex "
                            "arrays. A Cirrus card adds its extended registers, BitBLT engine and hardware cursor; a "
                            "CGA has its 6845, mode and color registers instead.",
                            kReadQuery, EmptySchema()));
    // In 16-color modes the two tables form a chain: the pixel picks an attribute register, and
    // that leads to a DAC entry. A wrong color can come from either, which is why all is the
    // default.
    list.push_back(MakeTool(
        "get_palettes", "Get Palettes",
        "Read the 16 attribute colors as they reach the screen and the 256 DAC entries, in RGB888 and 6-bit "
        "components; an EGA gives its monitor's 64 colors, a CGA its 16.",
        kReadQuery,
        json::object({{"type", "object"},
                      {"properties",
                       json::object({{"palette", json::object({{"type", "string"},
                                                               {"description", "Default all."},
                                                               {"enum", json::array({"all", "attribute", "dac"})}})}})},
                      {"additionalProperties", false}})));
    // '256' is a string like the other buffer names; the number 256 fails the type check. linear
    // changes the unit of pitch from CRTC addresses to bytes, so a row of 640 pixels takes 640 at
    // 8 bits and 1920 at 24. A pitch of 0 is the same as none, but a start of 0 is a real
    // position, the first byte, while a missing start follows the display. The start maximum of
    // 1048575 is the last byte of 1 MB. format and start have no use outside linear.
    list.push_back(MakeTool(
        "get_frame_buffer", "Get Frame Buffer",
        "Decode all video memory from CRTC address 0 as a PNG, to find off-screen graphics: one plane, planar, 256 "
        "colors or text; a CGA decodes in its current mode. linear decodes a Cirrus card's memory byte by byte from "
        "start; format, pitch and start default to the current mode.",
        kReadQuery,
        json::object(
            {{"type", "object"},
             {"properties",
              json::object(
                  {{"buffer", json::object({{"type", "string"},
                                            {"enum", json::array({"plane0", "plane1", "plane2", "plane3", "planar",
                                                                  "256", "text", "linear"})}})},
                   {"pitch", json::object({{"type", "integer"},
                                           {"description",
                                            "CRTC addresses per row, or bytes per row for linear (up to 8192). 0 or "
                                            "missing follows the offset register."},
                                           {"minimum", 0},
                                           {"maximum", 8192}})},
                   {"format",
                    json::object({{"type", "integer"},
                                  {"description", "linear only: bits per pixel. Missing follows the current mode."},
                                  {"enum", json::array({8, 15, 16, 24})}})},
                   {"start",
                    json::object({{"type", "integer"},
                                  {"description",
                                   "linear only: first byte to decode. Missing follows the display start address."},
                                  {"minimum", 0},
                                  {"maximum", 1048575}})}})},
             {"required", json::array({"buffer"})},
             {"additionalProperties", false}})));
    // Each attribute byte takes two hex digits, so a row of 80 columns adds 160 characters to the
    // answer; they are left out by default. In such a string, 1F is bright white on blue.
    list.push_back(MakeTool(
        "get_text_screen", "Get Text Screen",
        "Read a text mode screen as characters, with the cursor position and optionally the attribute bytes in hex. "
        "Use it instead of a screenshot to know what the screen says.",
        kReadQuery,
        json::object({{"type", "object"},
                      {"properties",
                       json::object({{"attributes",
                                      json::object({{"type", "boolean"},
                                                    {"description",
                                                     "Add one hex string of attributes per row. Default false."}})}})},
                      {"additionalProperties", false}})));
}
