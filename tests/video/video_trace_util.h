#pragma once
// Fixture of the video trace tests: the card wired to a trace ring of its own
// that captures the video category.
#include <cstring>
#include <string>
#include <vector>

#include "trace/trace_format.h"
#include "trace/trace_logger.h"
#include "video_test_util.h"

class VideoTraceTest : public VideoTest {
protected:
    TraceLogger logger;
    std::vector<TraceRecord> ring = std::vector<TraceRecord>(8192);

    void SetUp() override {
        card = std::make_unique<VideoCard>(&logger);
        VideoTest::SetUp();
        logger.ring = ring.data();
        logger.capacity = static_cast<uint32_t>(ring.size());
        logger.requested_categories = 1u << static_cast<uint32_t>(TraceCategory::Video);
        logger.kind_masks[static_cast<int>(TraceCategory::Video)] = 0;
        logger.SetCapture(true);
    }
    void Enable(std::initializer_list<int> kinds) {
        for (int k : kinds) logger.kind_masks[static_cast<int>(TraceCategory::Video)] |= 1u << k;
    }
    // The video records of one kind, or of every kind (-1), oldest first.
    std::vector<TraceRecord> Records(int kind) const {
        std::vector<TraceRecord> out;
        for (uint32_t i = 0; i < logger.count; ++i) {
            const TraceRecord& r = logger.GetEntry(i);
            if (r.category == static_cast<uint8_t>(TraceCategory::Video) && (kind < 0 || r.kind == kind))
                out.push_back(r);
        }
        return out;
    }
    // The trace text's line of a record the card pushed: the fields sit where
    // the text reads them.
    static std::string Line(const TraceRecord& r) {
        char out[kTraceLineSize];
        gui_debug_trace_logger_format_record(r, TraceLineOptions{}, out);
        return out;
    }
    template <typename T>
    static T At(const TraceRecord& r, size_t offset) {
        T v;
        std::memcpy(&v, r.payload + offset, sizeof(T));
        return v;
    }
};
