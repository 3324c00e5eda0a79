/*
 * Decodes byte accesses to three printer registers by the low ten address bits, keeps the two
 * writable latches, and reports writes to them to the trace log.
 */
#include "devices/parallel_port.h"

#include "devices/chipset_glue.h"

using namespace chipset;

namespace {
constexpr int kTraceParallel = 17;
}

uint8_t ParallelPort::ReadPort(uint16_t port) const {
    switch (port & 0x3FF) {
        case 0x378: return data;
        case 0x379: return kStatus;
        // The top three bits have no storage and read as ones: a latch of 0x0C reads back as 0xEC.
        case 0x37A: return static_cast<uint8_t>(control | 0xE0);
        default: return 0xFF;
    }
}

void ParallelPort::WritePort(uint16_t port, uint8_t value) {
    switch (port & 0x3FF) {
        case 0x378:
            data = value;
            TraceEvent(0, 0x378, value, value);
            break;
        case 0x37A: {
            const uint8_t previous = control;
            control = value & 0x1F;
            TraceEvent(1, 0x37A, value, previous);
            // Only a 0-to-1 change of bit 0 counts as a strobe, so rewriting a set bit logs no
            // second one.
            if ((value & 1) && !(previous & 1)) TraceEvent(2, 0x37A, data, previous);
            break;
        }
        default: break;  // the status port is read-only
    }
}

void ParallelPort::TraceEvent(int kind, uint16_t port, uint8_t value, uint8_t extra) {
    TraceRecord* r = TraceBegin(trace, kTraceParallel, kind);
    if (!r) return;
    Put16(r->payload, port);
    r->payload[2] = value;
    r->payload[3] = data;
    r->payload[4] = extra;
}

void ParallelPort::SerializeState(StateStream& s) {
    StateField(s, data);
    StateField(s, control);
    // Loaded state gets the same five-bit limit as a port write.
    if (!s.writing) control &= 0x1F;
}
