/*
 * Carries text and program reports between guest software and the host. A write to 0xE9 adds a
 * byte to the console ring; a write to 0x520 is a command whose arguments HandleCommand takes from
 * the CPU registers and from guest memory at DS. Commands update the program record first and then
 * call PushEvent, which numbers the event, traces it and notifies the host. In the other direction
 * the guest reads command_text through 0x521, with AdvanceCommandText moving the position after
 * each read.
 */
#include "devices/guest_port.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cpu/cpu.h"
#include "devices/chipset_glue.h"
#include "base/log.h"
#include "bus/memory_bus.h"

using namespace chipset;

// Carriage returns, line feeds and tabs are dropped too, so the result is a single line no longer
// than the input. For example, A, ESC, [31m, B comes out as AB.
std::string SanitizeGuestText(const char* text, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; i++) {
        const uint8_t c = static_cast<uint8_t>(text[i]);
        if (c == 0x1B) {
            // ESC [ parameters... final byte, or ESC followed by one byte.
            if (i + 1 < length && text[i + 1] == '[') {
                // The scan stops on the final byte and the outer loop's increment steps past it. A
                // sequence that is never finished swallows the rest of the text.
                i += 2;
                while (i < length && !(text[i] >= 0x40 && text[i] <= 0x7E)) i++;
            } else {
                i++;
            }
            continue;
        }
        if (c < 0x20 || c == 0x7F) continue;
        out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return out;
}

void BiosDebugConsole::PutChar(uint8_t byte) {
    // In a full ring this slot is the oldest byte, so start has to move on by one below.
    text[(start + count) % kRingSize] = byte;
    if (count == kRingSize)
        start = (start + 1) % kRingSize;
    else
        count++;
    // Unlike count, total is not capped by the ring; SerializeState uses it to tell how much text
    // came after a saved state.
    total++;
    if (!log_lines) return;
    // A line of 255 bytes is flushed without a line feed, which keeps the index inside the
    // 256-byte buffer. The byte that forced the flush then begins the next line.
    if (byte == 0x0A || line_length >= 255) {
        EndLine();
        if (byte == 0x0A) return;
    }
    if (byte != 0x0D) line[line_length++] = static_cast<char>(byte);
}

void BiosDebugConsole::EndLine() {
    if (TraceWanted(trace, kTraceSystem, 8)) {
        // A record holds 64 bytes of text, so a 150-byte line becomes records of 64, 64 and 22. An
        // empty line still gets one record, of length 0. The trace receives the raw bytes; only
        // the log line is sanitized.
        for (uint32_t at = 0; at < line_length || (at == 0 && line_length == 0); at += 64) {
            TraceRecord* r = TraceBegin(trace, kTraceSystem, 8);
            if (!r) break;
            const uint32_t n = std::min<uint32_t>(64, line_length - at);
            Put16(r->payload, port);
            r->payload[2] = static_cast<uint8_t>(n);
            std::memcpy(r->payload + 4, line + at, n);
            if (line_length == 0) break;
        }
    }
    const std::string clean = SanitizeGuestText(line, line_length);
    Log::Print("BIOS: %s", clean.c_str());
    line_length = 0;
}

void BiosDebugConsole::Clear() {
    start = 0;
    count = 0;
    total = 0;
    line_length = 0;
}

void BiosDebugConsole::DropNewest(uint64_t n) {
    if (n > count) n = count;
    // Because start stays put, lowering count cuts from the newest end. The total is left for the
    // caller to set.
    count -= static_cast<uint32_t>(n);
}

GuestPort::GuestPort() {
    console.port = 0xE9;
    console.enabled = 1;
    console.log_lines = 0;
    Reset();
}

// Clears what the guest reported and rewinds the command text, but keeps the text itself, the
// enable switches, the callback and the CPU pointer.
void GuestPort::Reset() {
    state = 0;
    start_flags = 0;
    std::memset(name, 0, sizeof name);
    psp = entry_cs = entry_ip = entry_ss = entry_sp = 0;
    based = 0;
    base = 0;
    code_seg = data_seg = 0;
    bits = 16;
    exit_code = exit_type = 0;
    event_count = 0;
    for (auto& e : events) e = GuestPortEvent();
    command_pos = 0;
    dos_info_valid = 0;
    list_of_lists = indos = 0;
    dos_version = 0;
    console.Clear();
}

uint8_t GuestPort::ReadPort(uint16_t port) const {
    switch (port) {
        case 0xE9: return console_enabled ? 0xE9 : 0xFF;
        case 0x520: return tool_ports_enabled ? kIdentification : 0xFF;
        case 0x521:
            if (!tool_ports_enabled) return 0xFF;
            // Past the end the guest reads 0, which serves as the terminator.
            return command_pos < command_text.size() ? static_cast<uint8_t>(command_text[command_pos]) : 0;
        default: return 0xFF;
    }
}

void GuestPort::WritePort(uint16_t port, uint8_t value) {
    if (port == 0xE9) {
        if (console_enabled) console.PutChar(value);
    } else if (port == 0x520) {
        if (tool_ports_enabled) HandleCommand(value);
    }
}

// A byte at DS:offset as the program sees it, read without side effects.
bool GuestPort::ReadGuestByte(uint32_t offset, uint8_t* out) const {
    if (!cpu || !cpu->memory_bus) return false;
    const CpuSegment& ds = cpu->seg[3];
    // Follows the route of a program's own access: segment limit, linear address, page translation
    // if paging is on, then the bus. Failure at any step returns false, and callers stop reading
    // there.
    if (!ds.ContainsOffset(offset)) return false;
    const uint32_t linear = ds.base + offset;
    uint32_t physical = linear;
    if ((cpu->cr0 & CR0_PG) && !cpu->PeekTranslate(linear, &physical)) return false;
    return cpu->memory_bus->PeekByte(physical, out);
}

void GuestPort::HandleCommand(uint8_t command) {
    if (!cpu) return;
    const uint32_t* r = cpu->regs;
    const uint32_t eax = r[0], ecx = r[1], ebx = r[3], esi = r[6], edi = r[7];
    // In 16-bit code the upper halves of ECX and ESI may hold leftovers, so only a 32-bit
    // protected-mode code segment gets the full registers.
    const bool wide = cpu->mode == CPU_MODE_PROTECTED && (cpu->seg[1].attributes & SEGA_BIG);
    const uint32_t cx = wide ? ecx : (ecx & 0xFFFF);
    const uint32_t si = wide ? esi : (esi & 0xFFFF);
    auto read_name = [&]() {
        std::memset(name, 0, sizeof name);
        // Stops one short of the buffer, so a name of 127 characters or more keeps its terminating
        // zero. An unreadable byte ends the name early.
        for (uint32_t i = 0; i < sizeof name - 1; i++) {
            uint8_t c;
            if (!ReadGuestByte(si + i, &c) || c == 0) break;
            // DOS names hold no control characters; one here would reach the
            // host log through the program tracking, so it is neutralised.
            name[i] = (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
        }
    };
    switch (command) {
        case 1: {
            state = 1;
            // Flags arrive in AH, the PSP in BX, CS:IP packed in ECX and SS:SP in EDI, high half
            // first.
            start_flags = static_cast<uint8_t>(eax >> 8);
            psp = static_cast<uint16_t>(ebx);
            entry_cs = static_cast<uint16_t>(ecx >> 16);
            entry_ip = static_cast<uint16_t>(ecx);
            entry_ss = static_cast<uint16_t>(edi >> 16);
            entry_sp = static_cast<uint16_t>(edi);
            // Real-mode addressing: a CS of 0x1234 gives base 0x12340. Command 2 can replace this
            // later.
            base = static_cast<uint32_t>(entry_cs) * 16;
            code_seg = entry_cs;
            data_seg = static_cast<uint16_t>(ebx);
            bits = 16;
            based = 0;
            exit_code = exit_type = 0;
            read_name();
            PushEvent(kLoaded);
            break;
        }
        case 2:
            // Replaces the base, segments and width that command 1 assumed; the entry point and
            // name stay, and PushEvent prints them again.
            based = 1;
            base = ebx;
            code_seg = static_cast<uint16_t>(ecx);
            data_seg = static_cast<uint16_t>(esi);
            bits = (edi & 0xFFFF) == 32 ? 32 : 16;
            PushEvent(kBased);
            break;
        case 3:
            state = 2;
            exit_code = static_cast<uint8_t>(ebx);
            exit_type = static_cast<uint8_t>(ebx >> 8);
            PushEvent(kExited);
            break;
        case 4: {
            // One command prints at most 4096 bytes: a count of 5000 loses the last 904.
            const uint32_t n = std::min(cx, kMaxTextBlock);
            for (uint32_t i = 0; i < n; i++) {
                uint8_t c;
                if (!ReadGuestByte(si + i, &c)) break;
                console.PutChar(c);
            }
            break;
        }
        case 5: PushEvent(kBreak); break;
        case 8:
            // DOS refused to load the program: BX holds its error code, SI the
            // path it was asked for. It ends as a program that never ran.
            state = 2;
            exit_code = static_cast<uint8_t>(ebx);
            exit_type = kNotLoaded;
            read_name();
            PushEvent(kExited);
            break;
        case 6: command_pos = 0; break;
        case 7:
            dos_info_valid = 1;
            list_of_lists = ebx;
            indos = ecx;
            dos_version = static_cast<uint16_t>(esi);
            break;
        default: break;
    }
}

void GuestPort::PushEvent(int kind) {
    event_count++;
    // Sequences start at 1, so a slot with sequence 0 has not been used. Event 17 lands in slot 1
    // and overwrites event 1.
    events[event_count % kEventRing] = {event_count, static_cast<uint8_t>(kind)};
    if (TraceRecord* r = TraceBegin(trace, kTraceSystem, 9)) {
        r->payload[3] = static_cast<uint8_t>(kind);
        // The longest text is 17 characters of prefix and address plus 40 of name, which fits the
        // 64 bytes copied below without a terminator.
        char text[65];
        if (kind == kExited)
            std::snprintf(text, sizeof text, "Exited  Code:%u", exit_code);
        else if (kind == kBreak)
            std::snprintf(text, sizeof text, "Break");
        else
            std::snprintf(text, sizeof text, "%s %04X:%04X %.40s", kind == kLoaded ? "Loaded" : "Based", entry_cs,
                          entry_ip, name);
        const size_t length = std::strlen(text);
        r->payload[2] = static_cast<uint8_t>(length);
        std::memcpy(r->payload + 4, text, length);
    }
    // Called last, so the callback already finds the program record and event ring up to date.
    if (event_callback) event_callback(event_context, kind);
}

void GuestPort::SerializeState(StateStream& s) {
    s.Value(state);
    s.Value(start_flags);
    s.Array(name, sizeof name);
    s.Value(psp);
    s.Value(entry_cs);
    s.Value(entry_ip);
    s.Value(entry_ss);
    s.Value(entry_sp);
    s.Value(based);
    s.Value(base);
    s.Value(code_seg);
    s.Value(data_seg);
    s.Value(bits);
    s.Value(exit_code);
    s.Value(exit_type);
    s.Value(event_count);
    for (auto& e : events) {
        s.Value(e.sequence);
        s.Value(e.kind);
    }
    s.Value(command_pos);
    s.Value(dos_info_valid);
    s.Value(list_of_lists);
    s.Value(indos);
    s.Value(dos_version);
    // Goes through a copy so that loading can still compare the saved total with the live one.
    uint64_t saved_total = console.total;
    s.Value(saved_total);
    if (s.writing) return;
    if (state > 2) state = 0;
    name[sizeof name - 1] = 0;
    if (bits != 32) bits = 16;
    // The ring's text is not part of the state. Going back from a total of 500 to 420 drops the 80
    // newest bytes; a saved total ahead of the live one means the ring lacks the text in between,
    // so it is emptied.
    if (saved_total > console.total)
        console.Clear();
    else
        console.DropNewest(console.total - saved_total);
    // Set last, because Clear zeroes the total and DropNewest leaves it unchanged.
    console.total = saved_total;
    console.line_length = 0;
}
