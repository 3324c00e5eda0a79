// The call stack the debugger shows, compared between two machines that
// ran the same code: every field of every frame and what the push leaves
// for a step over.
#pragma once

#include <gtest/gtest.h>

#include "cpu/cpu.h"

// Walks both machines' frame stacks in step by index and then compares three values kept outside
// the frames; a size mismatch ends only this function, so the calling test carries on after it.
inline void ExpectSameCallStacks(const Cpu& a, const Cpu& b) {
    const CallFrameStack& fa = a.debug_state.stack_frames;
    const CallFrameStack& fb = b.debug_state.stack_frames;
    // Fatal because the loop takes its bound from a alone: with 3 frames against 2, index 2 would
    // have no counterpart in b.
    ASSERT_EQ(fa.size(), fb.size()) << "the call stack the debugger shows";
    for (size_t i = 0; i < fa.size(); ++i) {
        const CallFrame& x = fa[i];
        const CallFrame& y = fb[i];
        // Lives for one pass of the loop, so each failed field below is reported with its frame's
        // index.
        SCOPED_TRACE(testing::Message() << "call frame " << i);
        EXPECT_EQ(x.caller_selector, y.caller_selector);
        EXPECT_EQ(x.callee_selector, y.callee_selector);
        EXPECT_EQ(x.return_selector, y.return_selector);
        EXPECT_EQ(x.origin_offset, y.origin_offset);
        EXPECT_EQ(x.callee_offset, y.callee_offset);
        EXPECT_EQ(x.return_offset, y.return_offset);
        EXPECT_EQ(x.origin_linear, y.origin_linear);
        EXPECT_EQ(x.target_linear, y.target_linear);
        EXPECT_EQ(x.return_linear, y.return_linear);
        EXPECT_EQ(x.stack_selector, y.stack_selector);
        EXPECT_EQ(x.stack_pointer, y.stack_pointer);
        EXPECT_EQ(x.is_interrupt, y.is_interrupt);
        EXPECT_EQ(x.caller_code32, y.caller_code32);
        EXPECT_EQ(x.callee_code32, y.callee_code32);
        EXPECT_EQ(x.kind, y.kind);
        EXPECT_EQ(x.vector, y.vector);
    }
    // Checked even when frames differed above, and the only state compared when both stacks are
    // empty.
    EXPECT_EQ(a.debug_state.last_call_return, b.debug_state.last_call_return);
    EXPECT_EQ(a.debug_state.stepped_into_call, b.debug_state.stepped_into_call);
    EXPECT_EQ(a.task_switch_by_call, b.task_switch_by_call);
}
