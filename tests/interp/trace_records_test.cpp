// The processor's own trace records of an IRET and of a port access refused
// by IOPL or the I/O permission bitmap, each through a logger whose filter
// lets only that kind through, as a user filters a trace for it.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "interp_machine.h"
#include "trace/trace_logger.h"

namespace {

constexpr int kGP = 13;

uint32_t Get32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

uint16_t Get16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// A capturing logger on `m` that keeps records of `category` and the kinds
// in `kinds` alone.
class FilteredTrace {
public:
    FilteredTrace(InterpMachine& m, TraceCategory category, uint32_t kinds) : ring_(16) {
        logger.ring = ring_.data();
        logger.capacity = uint32_t(ring_.size());
        logger.requested_categories = 1u << int(category);
        logger.kind_masks[int(category)] = kinds;
        logger.SetCapture(true);
        m.cpu.debug_state.trace_logger = &logger;
        m.cpu.UpdateDebugChecks(true);
        machine_ = &m;
    }
    ~FilteredTrace() { machine_->cpu.debug_state.trace_logger = nullptr; }

    // The records of the category (the capture's own marks left out).
    std::vector<TraceRecord> Records(TraceCategory category) const {
        std::vector<TraceRecord> out;
        for (uint32_t i = 0; i < logger.count; ++i)
            if (logger.GetEntry(i).category == uint8_t(category)) out.push_back(logger.GetEntry(i));
        return out;
    }

    TraceLogger logger;

private:
    std::vector<TraceRecord> ring_;
    InterpMachine* machine_ = nullptr;
};

TEST(TraceRecords, IretRecordsWhereItWasAndWhereItWent) {
    InterpMachine m;
    // The frame a real-mode interrupt left: IP 0200, CS 0070, FLAGS 0246.
    m.cpu.regs[4] = 0xFFF0;
    m.Poke16(m.Linear(SEG_SS, 0xFFF0), 0x0200);
    m.Poke16(m.Linear(SEG_SS, 0xFFF2), 0x0070);
    m.Poke16(m.Linear(SEG_SS, 0xFFF4), 0x0246);
    m.cpu.eflags = 0x0202;
    {
        FilteredTrace trace(m, TraceCategory::CpuInterrupt, 1u << 5);
        ASSERT_TRUE(m.Run({0xCF})) << m.Vector();
        const std::vector<TraceRecord> records = trace.Records(TraceCategory::CpuInterrupt);
        ASSERT_EQ(records.size(), 1u);
        const TraceRecord& r = records[0];
        const uint8_t* p = r.payload;
        EXPECT_EQ(r.kind, 5);
        EXPECT_EQ(r.pc, 0x10100u);          // the IRET itself
        EXPECT_EQ(Get32(p + 0), 0x0202u);   // EFLAGS before
        EXPECT_EQ(Get32(p + 4), 0x0246u);   // and after
        EXPECT_EQ(Get32(p + 16), 0x0100u);  // from 1000:0100
        EXPECT_EQ(Get16(p + 24), 0x1000u);
        EXPECT_EQ(Get32(p + 20), 0x0200u);  // to 0070:0200
        EXPECT_EQ(Get16(p + 26), 0x0070u);
        EXPECT_EQ(p[33], CPU_MODE_REAL);  // CPL 0, real mode on both sides
        EXPECT_EQ(p[32], CPU_MODE_REAL);
        EXPECT_EQ(m.cpu.eip, 0x0200u);
    }

    // A filter without the IRET kind, and an IRET that faults (virtual-8086
    // mode below IOPL 3), leave no IRET record.
    const struct {
        const char* what;
        uint32_t kinds;
        bool v86;
    } silent[] = {{"filtered out", ~(1u << 5), false}, {"faulting", 1u << 5, true}};
    for (const auto& c : silent) {
        SCOPED_TRACE(c.what);
        InterpMachine q;
        if (c.v86) q.SetV86Mode(0);
        q.cpu.regs[4] = 0xFFF0;
        q.Poke16(q.Linear(SEG_SS, 0xFFF2), 0x0070);
        FilteredTrace trace(q, TraceCategory::CpuInterrupt, c.kinds);
        EXPECT_EQ(q.Run({0xCF}), !c.v86);
        if (c.v86) {
            EXPECT_EQ(q.Vector(), kGP);
        }
        for (const TraceRecord& r : trace.Records(TraceCategory::CpuInterrupt)) EXPECT_NE(r.kind, 5);
    }
}

TEST(TraceRecords, RefusedPortAccessRecordsTheDeniedKind) {
    struct Case {
        const char* what;
        std::vector<uint8_t> code;
        bool v86;  // else protected mode at CPL 3 with IOPL 0
        uint16_t port;
        uint8_t bytes;
        uint8_t detail;  // bit 0 OUT, bit 1 the bitmap's refusal
    };
    const Case cases[] = {
        {"IN AL,60h, bitmap bit set (V86)", {0xE4, 0x60}, true, 0x60, 1, 2},
        {"OUT DX,AX at CPL 3 above IOPL", {0xEF}, false, 0x3F8, 2, 3},
        {"INSB at CPL 3 above IOPL", {0x6C}, false, 0x3F8, 1, 2},
        {"OUTSD at CPL 3 above IOPL", {0x66, 0x6F}, false, 0x3F8, 4, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InterpMachine m;
        if (c.v86) {
            m.SetV86Mode(3);
            const uint32_t tss = 0x40000;
            m.cpu.tr.selector = 0x28;
            m.cpu.tr.base = tss;
            m.cpu.tr.limit = 0x68 + 0x400 / 8;
            m.cpu.tr.attributes = SEGA_PRESENT | SEGA_SYSTEM | (0xB << 12);
            m.Poke16(tss + 0x66, 0x68);
            m.Poke(tss + 0x68 + 0x60 / 8, {0x01});
        } else {
            m.SetProtectedMode(true);
            m.cpu.seg[SEG_CS].selector |= 3;  // CPL 3, no task register: no bitmap
            m.cpu.eflags &= ~EFLAGS_IOPL;
            m.cpu.UpdateMode();
        }
        m.cpu.regs[2] = 0x3F8;
        FilteredTrace trace(m, TraceCategory::Io, 1u << 3);
        std::memcpy(m.Ram() + m.Linear(SEG_CS, m.cpu.eip), c.code.data(), c.code.size());
        m.cpu.fetch.length = 0;
        EXPECT_FALSE(m.Step());
        EXPECT_EQ(m.Vector(), kGP);
        const std::vector<TraceRecord> records = trace.Records(TraceCategory::Io);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].kind, 3);
        EXPECT_EQ(Get16(records[0].payload + 12), c.port);
        EXPECT_EQ(records[0].payload[14], c.bytes);
        EXPECT_EQ(records[0].payload[15], c.detail);
    }

    // With only the plain in/out kinds wanted, a refused access adds nothing;
    // an allowed one at CPL 0 is no denial either.
    InterpMachine m;
    m.SetV86Mode(0);
    {
        FilteredTrace trace(m, TraceCategory::Io, 3u);
        EXPECT_FALSE(m.Run({0xE4, 0x60}));
        EXPECT_TRUE(trace.Records(TraceCategory::Io).empty());
    }
    InterpMachine k;
    k.SetProtectedMode(true);
    FilteredTrace trace(k, TraceCategory::Io, 1u << 3);
    EXPECT_TRUE(k.Run({0xE4, 0x60}));
    EXPECT_TRUE(trace.Records(TraceCategory::Io).empty());
}

}  // namespace
