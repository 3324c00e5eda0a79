// The last frame shown again from a copy of its pixels when nothing it draws
// changed.
#include "gui/gui_frame_reuse.h"

#include <cstring>

#ifdef KORVANE_HAVE_SDL3
#include <epoxy/gl.h>
#endif

#include "base/log.h"

GuiFrameReuse& gui_frame_reuse() {
    static GuiFrameReuse state;
    return state;
}

// Only what every frame hands the backend in full can be compared: a texture
// the backend is asked to create, update or destroy changes the picture
// outside the lists, and a callback's bare pointer says nothing about what it
// points at.
bool GuiFrameReuse::Comparable(const ImDrawData* data) {
    if (data->Textures)
        for (const ImTextureData* t : *data->Textures)
            if (t->Status != ImTextureStatus_OK) return false;
    for (const ImDrawList* list : data->CmdLists)
        for (const ImDrawCmd& cmd : list->CmdBuffer)
            if (cmd.UserCallback && cmd.UserCallbackDataSize == 0 && cmd.UserCallbackData != nullptr) return false;
    return true;
}

GuiFrameReuse::Command GuiFrameReuse::CommandOf(const ImDrawCmd& cmd) {
    Command c;
    c.clip = cmd.ClipRect;
    c.texture_data = cmd.TexRef._TexData;
    c.texture_id = cmd.TexRef._TexData ? cmd.TexRef._TexData->TexID : cmd.TexRef._TexID;
    c.vtx_offset = cmd.VtxOffset;
    c.idx_offset = cmd.IdxOffset;
    c.elem_count = cmd.ElemCount;
    c.callback = cmd.UserCallback;
    // Stored data moves with the store; its bytes are compared instead.
    c.callback_pointer = cmd.UserCallbackDataSize > 0 ? nullptr : cmd.UserCallbackData;
    c.callback_size = cmd.UserCallbackDataSize;
    c.callback_offset = cmd.UserCallbackDataOffset;
    return c;
}

bool GuiFrameReuse::SameList(const List& kept, const ImDrawList& list) {
    if (kept.vertices.size() != (size_t)list.VtxBuffer.Size || kept.indices.size() != (size_t)list.IdxBuffer.Size ||
        kept.commands.size() != (size_t)list.CmdBuffer.Size ||
        kept.callback_store.size() != (size_t)list._CallbacksDataBuf.Size)
        return false;
    for (int i = 0; i < list.CmdBuffer.Size; ++i) {
        const Command a = kept.commands[(size_t)i], b = CommandOf(list.CmdBuffer[i]);
        if (a.clip.x != b.clip.x || a.clip.y != b.clip.y || a.clip.z != b.clip.z || a.clip.w != b.clip.w ||
            a.texture_data != b.texture_data || a.texture_id != b.texture_id || a.vtx_offset != b.vtx_offset ||
            a.idx_offset != b.idx_offset || a.elem_count != b.elem_count || a.callback != b.callback ||
            a.callback_pointer != b.callback_pointer || a.callback_size != b.callback_size ||
            a.callback_offset != b.callback_offset)
            return false;
    }
    // A vertex is two positions, two texture coordinates and a colour: no
    // padding, so equal bytes are equal vertices.
    static_assert(sizeof(ImDrawVert) == 2 * sizeof(ImVec2) + sizeof(ImU32));
    return (list.VtxBuffer.Size == 0 ||
            std::memcmp(kept.vertices.data(), list.VtxBuffer.Data, sizeof(ImDrawVert) * kept.vertices.size()) == 0) &&
           (list.IdxBuffer.Size == 0 ||
            std::memcmp(kept.indices.data(), list.IdxBuffer.Data, sizeof(ImDrawIdx) * kept.indices.size()) == 0) &&
           (list._CallbacksDataBuf.Size == 0 ||
            std::memcmp(kept.callback_store.data(), list._CallbacksDataBuf.Data, kept.callback_store.size()) == 0);
}

void GuiFrameReuse::Keep(List& kept, const ImDrawList& list) {
    kept.vertices.assign(list.VtxBuffer.Data, list.VtxBuffer.Data + list.VtxBuffer.Size);
    kept.indices.assign(list.IdxBuffer.Data, list.IdxBuffer.Data + list.IdxBuffer.Size);
    kept.callback_store.assign(list._CallbacksDataBuf.Data, list._CallbacksDataBuf.Data + list._CallbacksDataBuf.Size);
    kept.commands.resize((size_t)list.CmdBuffer.Size);
    for (int i = 0; i < list.CmdBuffer.Size; ++i) kept.commands[(size_t)i] = CommandOf(list.CmdBuffer[i]);
}

// Compares the frame with the kept one and keeps it in its place where it
// differs: the lists up to the first difference are already the same.
bool GuiFrameReuse::SameFrame(const ImDrawData* data, uint64_t picture_version, int fb_width, int fb_height) {
    bool same = kept_valid_ && picture_version == picture_version_ && fb_width == fb_width_ &&
                fb_height == fb_height_ && data->CmdListsCount == list_count_ && data->DisplayPos.x == display_pos_.x &&
                data->DisplayPos.y == display_pos_.y && data->DisplaySize.x == display_size_.x &&
                data->DisplaySize.y == display_size_.y && data->FramebufferScale.x == fb_scale_.x &&
                data->FramebufferScale.y == fb_scale_.y;
    if ((int)lists_.size() < data->CmdListsCount) lists_.resize((size_t)data->CmdListsCount);
    for (int i = 0; i < data->CmdListsCount; ++i) {
        const ImDrawList& list = *data->CmdLists[i];
        if (same && SameList(lists_[(size_t)i], list)) continue;
        same = false;
        Keep(lists_[(size_t)i], list);
    }
    list_count_ = data->CmdListsCount;
    display_pos_ = data->DisplayPos;
    display_size_ = data->DisplaySize;
    fb_scale_ = data->FramebufferScale;
    picture_version_ = picture_version;
    fb_width_ = fb_width;
    fb_height_ = fb_height;
    kept_valid_ = true;
    return same;
}

void GuiFrameReuse::Invalidate() { kept_valid_ = equal_to_last_ = copy_valid_ = copy_declined_ = false; }

// The pixels the kept frame's triangles cover, counted as often as they are
// drawn over; callbacks count nothing.
double GuiFrameReuse::DrawnArea() const {
    double area = 0.0;
    for (int l = 0; l < list_count_; ++l) {
        const List& list = lists_[(size_t)l];
        for (const Command& cmd : list.commands) {
            if (cmd.callback) continue;
            for (unsigned i = 0; i + 2 < cmd.elem_count; i += 3) {
                const ImDrawIdx* t = list.indices.data() + cmd.idx_offset + i;
                const ImVec2 a = list.vertices[cmd.vtx_offset + t[0]].pos;
                const ImVec2 b = list.vertices[cmd.vtx_offset + t[1]].pos;
                const ImVec2 c = list.vertices[cmd.vtx_offset + t[2]].pos;
                const double cross =
                    ((double)b.x - a.x) * ((double)c.y - a.y) - ((double)b.y - a.y) * ((double)c.x - a.x);
                area += (cross < 0 ? -cross : cross) / 2.0;
            }
        }
    }
    return area * fb_scale_.x * fb_scale_.y;
}

#ifdef KORVANE_HAVE_SDL3

namespace {
// The share of the window a frame must fill (overlaps counted) before its
// copy pays: a copy writes every pixel once, unblended.
constexpr double kWorthCopying = 0.5;
constexpr const char* kSource = "platforms/shared/desktop/gui/gui_frame_reuse";
}  // namespace

bool GuiFrameReuse::EnsureCopy(int width, int height) {
    if (framebuffer_ && copy_width_ == width && copy_height_ == height) return true;
    if (!framebuffer_) {
        // A multisampled window cannot take a copy back by a plain blit.
        GLint samples = 0;
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glGetIntegerv(GL_SAMPLE_BUFFERS, &samples);
        if (samples != 0) {
            usable_ = false;
            return false;
        }
        glGenFramebuffers(1, &framebuffer_);
        glGenRenderbuffers(1, &colour_);
    }
    glBindRenderbuffer(GL_RENDERBUFFER, colour_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindRenderbuffer(GL_RENDERBUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
    const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        Log::Print("ERROR [%s:%d] The frame copy's framebuffer is incomplete (0x%x); frames are always drawn", kSource,
                   __LINE__, status);
        Release();
        usable_ = false;
        return false;
    }
    copy_width_ = width;
    copy_height_ = height;
    return true;
}

// The whole window's pixels from one framebuffer to the other, unscaled; the
// scissor would clip the copy and is set aside. False on an OpenGL error.
bool GuiFrameReuse::Blit(unsigned from, unsigned to) {
    // Errors left by earlier drawing are not this copy's; a lost context
    // keeps reporting, hence the bound.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {}
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST);
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, from);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, to);
    glBlitFramebuffer(0, 0, copy_width_, copy_height_, 0, 0, copy_width_, copy_height_, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    const GLenum error = glGetError();
    if (error == GL_NO_ERROR) return true;
    Log::Print("ERROR [%s:%d] Copying the frame failed (OpenGL error 0x%x); frames are always drawn", kSource, __LINE__,
               error);
    usable_ = false;
    copy_valid_ = false;
    return false;
}

bool GuiFrameReuse::Present(const ImDrawData* data, uint64_t picture_version) {
    equal_to_last_ = false;
    ++stats_.drawn;
    if (!usable_ || !data || !Comparable(data)) {
        Invalidate();
        return false;
    }
    const int fb_width = (int)(data->DisplaySize.x * data->FramebufferScale.x);
    const int fb_height = (int)(data->DisplaySize.y * data->FramebufferScale.y);
    if (fb_width <= 0 || fb_height <= 0) {
        Invalidate();
        return false;
    }
    equal_to_last_ = SameFrame(data, picture_version, fb_width, fb_height);
    if (!equal_to_last_) {
        copy_valid_ = copy_declined_ = false;
        return false;
    }
    if (!copy_valid_ || !Blit(framebuffer_, 0)) return false;
    --stats_.drawn;
    ++stats_.presented_from_copy;
    return true;
}

void GuiFrameReuse::AfterDraw() {
    if (!equal_to_last_ || copy_valid_ || copy_declined_ || !usable_) return;
    // A frame that covers little of the window (a menu bar and a toast over
    // the picture) draws in less time than the whole window's copy takes.
    if (DrawnArea() < kWorthCopying * fb_width_ * fb_height_) {
        copy_declined_ = true;
        return;
    }
    if (!EnsureCopy(fb_width_, fb_height_)) return;
    if (!Blit(0, framebuffer_)) return;
    copy_valid_ = true;
    ++stats_.copies_taken;
}

void GuiFrameReuse::Release() {
    if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
    if (colour_) glDeleteRenderbuffers(1, &colour_);
    framebuffer_ = colour_ = 0;
    copy_width_ = copy_height_ = 0;
    usable_ = true;
    Invalidate();
}

#else

bool GuiFrameReuse::Present(const ImDrawData*, uint64_t) { return false; }
void GuiFrameReuse::AfterDraw() {}
void GuiFrameReuse::Release() { Invalidate(); }
bool GuiFrameReuse::EnsureCopy(int, int) { return false; }
bool GuiFrameReuse::Blit(unsigned, unsigned) { return false; }

#endif
