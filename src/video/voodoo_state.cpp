// The Voodoo's save state (board, DAC, texture unit) with the repairs a
// loaded state gets, and the dirty-page tracking the rewind reads.

#include <algorithm>
#include <cstring>

#include "base/state_stream.h"
#include "video/voodoo.h"

// Streams the board, its DAC and its texture unit with one routine each for saving and loading, so
// the order of the calls is the layout of the state. The DAC repairs its two sub-indices right
// after a load. The texture unit and the board have separate clamp steps that need the loaded
// values in place: they cut registers to legal widths, rebuild tables that are not streamed and
// mark the memory pages dirty. Saving or loading the board and switching page tracking first wait
// for the render workers.
void VoodooDac::SerializeState(StateStream& st) {
    st.Array(clocks, sizeof(clocks));
    st.Value(pll_index);
    st.Value(pll_half);
    st.Value(command);
    st.Value(pixel_mask);
    st.Value(palette_index);
    st.Value(palette_component);
    st.Array(staging, 3);
    st.Bytes(colours, sizeof(colours));
    if (st.writing) return;
    pll_half &= 1;
    // Access indexes the three staging bytes with this and tests for exactly 3 after adding one,
    // so a loaded 5 becomes 2 instead of running past the array.
    palette_component %= 3;
}

void VoodooTmu::SerializeState(StateStream& st) {
    for (int r = 192; r <= 198; ++r) st.Value(regs[r]);  // textureMode, tLOD, tDetail, four bases
    st.Value(regs[199]);
    st.Value(regs[200]);
    for (int r = 201; r <= 224; ++r) st.Value(regs[r]);  // both NCC tables
    st.Array(palette, 256);
    for (int i = 0; i < 3; ++i) {
        st.Value(s[i]);
        st.Value(t[i]);
        st.Value(w[i]);
    }
    st.Bytes(memory.get(), kMemoryBytes);
}

// Applies the same register masks as WriteRegister, then rebuilds palette_table and both NCC
// tables, which the stream does not carry. The registers and the palette must be loaded before
// this runs.
void VoodooTmu::ClampLoadedState() {
    regs[193] &= 0x0FFFFFFF;
    regs[194] &= 0x1FFFF;
    for (int r = 195; r <= 198; ++r) regs[r] &= 0x7FFFF;
    for (int i = 0; i < 256; ++i) {
        palette[i] &= 0xFFFFFF;
        palette_table[i] = 0xFF000000u | palette[i];
    }
    UpdateNccTable(0);
    UpdateNccTable(1);
    stale = true;
    std::fill_n(page_dirty, 512, uint8_t{1});
}

void Voodoo::SerializeState(StateStream& st) {
    // No worker may write a memory while it is copied or loaded.
    renderer->Sync();
    st.Array(regs, 256);
    st.Array(vertex, 6);
    for (auto& row : params) st.Array(row, 5);
    st.Array(w_params, 3);
    st.Value(init_enable);
    st.Value(pci_base);
    st.Value(pci_command);
    st.Value(interrupt_line);
    st.Value(dac_read);
    st.Value(swaps_pending);
    st.Value(swap_waiting);
    st.Value(front_buffer);
    st.Value(back_buffer);
    st.Value(retraces_since_swap);
    st.Value(swap_command);
    st.Value(fifo_read);
    st.Value(fifo_count);
    st.Value(busy_until);
    st.Value(busy_fraction);
    st.Value(last_retrace);
    st.Value(frame_phase);
    st.Value(retraces);
    st.Value(stats.pixels_in);
    st.Value(stats.chroma_fail);
    st.Value(stats.zfunc_fail);
    st.Value(stats.afunc_fail);
    st.Value(stats.pixels_out);
    st.Array(clut, 33);
    st.Array(frame_buffer.get(), kFrameBufferWords);
    // The ring index must address the ring before entries are placed by it.
    if (!st.writing) {
        fifo_read %= kFifoSlots;
        fifo_count = std::min(fifo_count, kFifoSlots);
    }
    // Only the live entries are streamed, oldest first, and a load puts them back in the same
    // slots. With fifo_read on the last slot and a count of 2, the second entry is slot 0.
    for (uint32_t i = 0; i < fifo_count; ++i) {
        VoodooFifoEntry& e = fifo[(fifo_read + i) % kFifoSlots];
        st.Value(e.address);
        st.Value(e.data);
    }
}

void Voodoo::ClampLoadedState() {
    fifo_read %= kFifoSlots;
    fifo_count = std::min(fifo_count, kFifoSlots);
    front_buffer %= 3;
    back_buffer %= 3;
    swaps_pending = std::min<uint8_t>(swaps_pending, 7);
    swap_waiting = swap_waiting ? 1 : 0;
    for (uint32_t& c : clut) c &= 0xFFFFFF;
    // Registers keep the widths a guest write could give them.
    regs[kFbiInit3] = (regs[kFbiInit3] & ~0x1D00u) | 0x200u;
    regs[kFbzColorPath] &= 0x0FFFFFFF;
    regs[kFogMode] &= 0x3F;
    regs[kFbzMode] &= 0x1FFFFF;
    regs[kLfbMode] &= 0x1FFFF;
    regs[kFbiInit1] &= ~5u;
    regs[140] &= 0xFFFFFF;
    state_dirty = true;
    std::fill_n(fb_page_dirty, 512, uint8_t{1});
    // The odd-line worker draws with the loaded textures, not the old ones.
    renderer->RefreshWorkerCopies();
    UpdateClocks();
    UpdateOutputTable();
    // UpdateVideoTiming starts a new frame when video comes on, which zeroes frame_phase. The
    // loaded phase is kept aside here and put back afterwards, so the retrace rhythm continues
    // where the state was taken.
    uint64_t loaded_retrace = last_retrace;
    uint32_t loaded_phase = frame_phase;
    video_on = false;
    UpdateVideoTiming(loaded_retrace);
    last_retrace = loaded_retrace;
    frame_phase = loaded_phase;
    // Periods are ticks with 32 fraction bits. A phase of half a tick and a period of 100.75 ticks
    // add up to 101.25, so the retrace is due 101 ticks after the last one.
    next_retrace =
        (video_on && enabled) ? loaded_retrace + ((static_cast<uint64_t>(loaded_phase) + frame_period) >> 32) : ~0ull;
    if (enabled && bus) RemapWindow();
}

// Syncing first lets queued drawing set its page marks before the flags change. A memory whose
// tracking was off starts with its 512 pages marked, while one already tracked keeps the marks it
// has gathered.
void Voodoo::SetDirtyTracking(bool on) {
    renderer->Sync();
    if (on) {
        if (!dirty_tracking) std::fill_n(fb_page_dirty, 512, uint8_t{1});
        if (!tmu.dirty_tracking) std::fill_n(tmu.page_dirty, 512, uint8_t{1});
        dirty_tracking = true;
        tmu.dirty_tracking = true;
    } else {
        dirty_tracking = false;
        tmu.dirty_tracking = false;
    }
}
