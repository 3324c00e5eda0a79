#pragma once
// A frame that would draw exactly what the last one drew is shown again from
// a copy of the last frame's pixels: one full-window copy instead of every
// blended fill of the GUI again. A stopped machine with debugger windows
// open draws the same frame many times a second, and a software rasteriser
// pays for each of its pixels every time.
//
// The GUI's draw data (every list's vertices, indices, commands with their
// clip rectangles, textures and callbacks) is kept and compared exactly with
// the next frame's; a texture created, updated or destroyed, a new
// `picture_version` from the renderer or another framebuffer size draws
// anew. Only a frame equal to its predecessor takes the copy, so frames that
// keep changing pay for the comparison alone; and only one that fills at
// least half the window, as a smaller one draws faster than the copy.

#include <imgui.h>

#include <cstdint>
#include <vector>

struct GuiFrameReuseStats {
    uint64_t presented_from_copy = 0;  // frames shown by copying the kept pixels
    uint64_t copies_taken = 0;         // frames drawn and then kept
    uint64_t drawn = 0;                // frames drawn through the GUI library
};

class GuiFrameReuse {
public:
    // Before the frame's draw data is drawn or rewritten: true when the frame
    // was shown from the copy and nothing else is to be drawn.
    bool Present(const ImDrawData* data, uint64_t picture_version);
    // After the frame was drawn into the window's back buffer: keeps its
    // pixels when it equalled its predecessor.
    void AfterDraw();
    // Forgets the kept frame (the next one draws anew); Release also frees
    // the copy's OpenGL objects, with the context current.
    void Invalidate();
    void Release();
    const GuiFrameReuseStats& Stats() const { return stats_; }

private:
    // One command as it decides what is drawn: the clip rectangle, the
    // texture, the range of indices and the callback (its data compared by
    // value through the list's callback store).
    struct Command {
        ImVec4 clip;
        ImTextureData* texture_data;
        ImTextureID texture_id;
        unsigned vtx_offset, idx_offset, elem_count;
        ImDrawCallback callback;
        void* callback_pointer;  // only for callbacks without stored data
        int callback_size, callback_offset;
    };
    struct List {
        std::vector<ImDrawVert> vertices;
        std::vector<ImDrawIdx> indices;
        std::vector<Command> commands;
        std::vector<char> callback_store;
    };

    static bool Comparable(const ImDrawData* data);
    static Command CommandOf(const ImDrawCmd& cmd);
    static bool SameList(const List& kept, const ImDrawList& list);
    static void Keep(List& kept, const ImDrawList& list);
    bool SameFrame(const ImDrawData* data, uint64_t picture_version, int fb_width, int fb_height);
    double DrawnArea() const;
    bool EnsureCopy(int width, int height);
    bool Blit(unsigned from, unsigned to);

    std::vector<List> lists_;
    int list_count_ = 0;
    ImVec2 display_pos_{}, display_size_{}, fb_scale_{};
    uint64_t picture_version_ = 0;
    int fb_width_ = 0, fb_height_ = 0;
    bool kept_valid_ = false;     // lists_ and the fields above hold the last frame
    bool equal_to_last_ = false;  // this frame equals the kept one
    bool copy_valid_ = false;     // the copy holds the kept frame's pixels
    bool copy_declined_ = false;  // the kept frame draws faster than its copy
    bool usable_ = true;          // false after an OpenGL failure or on a multisampled window
    unsigned framebuffer_ = 0, colour_ = 0;
    int copy_width_ = 0, copy_height_ = 0;
    GuiFrameReuseStats stats_;
};

GuiFrameReuse& gui_frame_reuse();
