// Small helpers the chipset devices share for their save-state fields,
// trace records and scheduler slots, so each device names a field or a
// record in one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bus/machine_scheduler.h"
#include "base/state_stream.h"
#include "trace/trace_logger.h"

namespace chipset {

constexpr uint64_t kNever = kNoEvent;

enum TraceCategoryId : int {
    kTracePic = 3,
    kTracePit = 4,
    kTraceDma = 5,
    kTraceKeyboard = 14,
    kTraceSystem = 18,
};

inline void StateBytes(StateStream& s, void* data, size_t size) { s.Bytes(data, size); }

// One field in its own width (the host is little-endian).
template <class T>
inline void StateField(StateStream& s, T& value) {
    StateBytes(s, &value, sizeof(T));
}

inline bool TraceWanted(const TraceLogger* t, int category, int kind) {
    return t && t->Wants(static_cast<TraceCategory>(category), static_cast<uint32_t>(kind));
}

// Takes a ring slot for a record of the category and kind (nullptr when the
// record is not wanted). The payload comes back cleared.
inline TraceRecord* TraceBegin(TraceLogger* t, int category, int kind, uint16_t flags = 0) {
    if (!TraceWanted(t, category, kind)) return nullptr;
    return t->NewRecord(static_cast<TraceCategory>(category), static_cast<uint8_t>(kind), flags);
}

inline void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
inline void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline void Put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

inline void SetSlot(MachineScheduler* sched, int slot, uint64_t time) {
    if (sched) sched->SetEvent(slot, time);
}
inline uint64_t Now(const MachineScheduler* sched) { return sched ? sched->now : 0; }

}  // namespace chipset
