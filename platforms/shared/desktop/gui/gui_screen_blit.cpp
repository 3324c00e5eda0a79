// The emulated screen's picture drawn into the window by a program of its
// own: a plain copy of the texture, no vertex colour, no blending. The GUI
// library's own image program multiplies every texel by the vertex colour
// and blends; a software rasteriser pays for that on each of the screen's
// pixels, the largest area the GUI draws.
#include "gui/gui_screen_blit.h"

#ifdef KORVANE_HAVE_SDL3
#include <epoxy/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/log.h"
#include "gui/gui_frame_reuse.h"

namespace {

struct BlitState {
    GLuint program = 0;
    GLuint vao = 0;
    GLint rect = -1;
    GLint uv = -1;
    // The one-colour fill.
    GLuint fill = 0;
    GLint fill_projection = -1;
    GLint fill_corners = -1;
    GLint fill_colour = -1;
};
BlitState blit;

// One draw's parameters, copied into the draw list with its callback.
struct BlitDraw {
    float rect[4];  // left, top, right, bottom in clip space
    float uv[2];    // texture coordinates at the right and bottom edges
    GLuint texture;
};

// Four corners from the vertex number, in the order right-top, left-top,
// right-bottom, left-bottom: the strip's shared edge runs from the top left
// to the bottom right, the same diagonal as the GUI library's quads, so the
// pixels covered and the texels chosen are the same.
const char* const kVertex =
    "#version 330 core\n"
    "uniform vec4 uRect;\n"
    "uniform vec2 uUv;\n"
    "out vec2 vUv;\n"
    "void main() {\n"
    "    vec2 c = vec2(float(1 - (gl_VertexID & 1)), float(gl_VertexID >> 1));\n"
    "    vUv = c * uUv;\n"
    "    gl_Position = vec4(mix(uRect.x, uRect.z, c.x), mix(uRect.y, uRect.w, c.y), 0.0, 1.0);\n"
    "}\n";
const char* const kFragment =
    "#version 330 core\n"
    "in vec2 vUv;\n"
    "uniform sampler2D uTexture;\n"
    "out vec4 oColor;\n"
    "void main() { oColor = texture(uTexture, vUv); }\n";

// The fill puts a rectangle's four corners through the GUI library's own
// projection, in the order of its two triangles (a, b, c) and (a, c, d), so
// the pixels covered are the library's.
const char* const kFillVertex =
    "#version 330 core\n"
    "uniform mat4 ProjMtx;\n"
    "uniform vec2 uCorners[4];\n"
    "void main() {\n"
    "    int corner = gl_VertexID < 3 ? gl_VertexID : (gl_VertexID == 3 ? 0 : gl_VertexID - 2);\n"
    "    gl_Position = ProjMtx * vec4(uCorners[corner].xy, 0, 1);\n"
    "}\n";
const char* const kFillFragment =
    "#version 330 core\n"
    "uniform vec4 uColour;\n"
    "out vec4 oColor;\n"
    "void main() { oColor = uColour; }\n";

// Rectangles below this many pixels stay with the GUI library: a split
// draw costs more than the fill saves.
constexpr float kFillMinArea = 4096.0f;

GLuint Compile(GLenum stage, const char* source) {
    GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    Log::Print("ERROR [%s:%d] Screen blit shader: %s", "platforms/shared/desktop/gui/gui_screen_blit", __LINE__, log);
    glDeleteShader(shader);
    return 0;
}

bool ScissorTo(const ImDrawCmd* cmd, const ImDrawData* data);

void Draw(const ImDrawList*, const ImDrawCmd* cmd) {
    const BlitDraw* d = static_cast<const BlitDraw*>(cmd->UserCallbackData);
    const ImDrawData* data = ImGui::GetDrawData();
    if (!d || !blit.program || !data) return;
    // Clipped as the GUI clips its own drawing: to the window and the picture.
    if (!ScissorTo(cmd, data)) return;
    glDisable(GL_BLEND);
    glUseProgram(blit.program);
    glUniform4f(blit.rect, d->rect[0], d->rect[1], d->rect[2], d->rect[3]);
    glUniform2f(blit.uv, d->uv[0], d->uv[1]);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, d->texture);
    glBindVertexArray(blit.vao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

GLuint Link(const char* vertex, const char* fragment) {
    GLuint vs = Compile(GL_VERTEX_SHADER, vertex);
    GLuint fs = vs ? Compile(GL_FRAGMENT_SHADER, fragment) : 0;
    if (!fs) {
        if (vs) glDeleteShader(vs);
        return 0;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        Log::Print("ERROR [%s:%d] Screen blit program did not link", "platforms/shared/desktop/gui/gui_screen_blit",
                   __LINE__);
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// Scissor to a command's clip rectangle as the GUI library's renderer does;
// false when nothing of it is on the framebuffer.
bool ScissorTo(const ImDrawCmd* cmd, const ImDrawData* data) {
    const ImVec2 scale = data->FramebufferScale;
    const float x0 = (cmd->ClipRect.x - data->DisplayPos.x) * scale.x;
    const float y0 = (cmd->ClipRect.y - data->DisplayPos.y) * scale.y;
    const float x1 = (cmd->ClipRect.z - data->DisplayPos.x) * scale.x;
    const float y1 = (cmd->ClipRect.w - data->DisplayPos.y) * scale.y;
    if (x1 <= x0 || y1 <= y0) return false;
    const int fb_height = (int)(data->DisplaySize.y * scale.y);
    glEnable(GL_SCISSOR_TEST);
    glScissor((int)x0, (int)((float)fb_height - y1), (int)(x1 - x0), (int)(y1 - y0));
    return true;
}

// One rectangle of the fill, copied into the draw list with its callback.
struct FillDraw {
    float corners[8];  // a, b, c, d in the GUI's coordinates
    float colour[4];
};

void Fill(const ImDrawList*, const ImDrawCmd* cmd) {
    const FillDraw* d = static_cast<const FillDraw*>(cmd->UserCallbackData);
    const ImDrawData* data = ImGui::GetDrawData();
    if (!d || !blit.fill || !data || !ScissorTo(cmd, data)) return;
    // The library's own projection (its renderer's, with the origin at the
    // lower left).
    const float l = data->DisplayPos.x, r = data->DisplayPos.x + data->DisplaySize.x;
    const float t = data->DisplayPos.y, b = data->DisplayPos.y + data->DisplaySize.y;
    const float projection[4][4] = {
        {2.0f / (r - l), 0.0f, 0.0f, 0.0f},
        {0.0f, 2.0f / (t - b), 0.0f, 0.0f},
        {0.0f, 0.0f, -1.0f, 0.0f},
        {(r + l) / (l - r), (t + b) / (b - t), 0.0f, 1.0f},
    };
    // An opaque pixel blended over anything is itself: no blending.
    glDisable(GL_BLEND);
    glUseProgram(blit.fill);
    glUniformMatrix4fv(blit.fill_projection, 1, GL_FALSE, &projection[0][0]);
    glUniform2fv(blit.fill_corners, 4, d->corners);
    glUniform4fv(blit.fill_colour, 1, d->colour);
    glBindVertexArray(blit.vao);
    glDrawArrays(GL_TRIANGLES, 0, 6);
}

// The corners of an axis-aligned rectangle drawn as the two triangles
// (a, b, c), (a, c, d) from index `at` of the command, all of one opaque
// colour and all at the texture's white pixel; false for anything else.
bool OpaqueRect(const ImDrawList* list, const ImDrawCmd& cmd, unsigned at, ImVec2 white, FillDraw* out) {
    const ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset + at;
    if (idx[3] != idx[0] || idx[4] != idx[2]) return false;
    const ImDrawVert* v = list->VtxBuffer.Data + cmd.VtxOffset;
    const ImDrawVert* corner[4] = {v + idx[0], v + idx[1], v + idx[2], v + idx[5]};
    const ImU32 col = corner[0]->col;
    if ((col & IM_COL32_A_MASK) != IM_COL32_A_MASK) return false;
    for (const ImDrawVert* c : corner)
        if (c->col != col || c->uv.x != white.x || c->uv.y != white.y) return false;
    const ImVec2 a = corner[0]->pos, b = corner[1]->pos, c = corner[2]->pos, d = corner[3]->pos;
    if (a.y != b.y || b.x != c.x || c.y != d.y || d.x != a.x) return false;
    if (std::fabs((c.x - a.x) * (c.y - a.y)) < kFillMinArea) return false;
    for (int i = 0; i < 4; ++i) {
        out->corners[2 * i] = corner[i]->pos.x;
        out->corners[2 * i + 1] = corner[i]->pos.y;
    }
    for (int i = 0; i < 4; ++i) out->colour[i] = (float)((col >> (8 * i)) & 0xFF) / 255.0f;
    return true;
}

// Twice the signed area of the triangle (a, b, c), in double: the
// differences of the GUI's float coordinates lose nothing.
double Cross(ImVec2 a, ImVec2 b, ImVec2 c) {
    return ((double)b.x - a.x) * ((double)c.y - a.y) - ((double)b.y - a.y) * ((double)c.x - a.x);
}

// A point stays this far (in pixels) off the line through its neighbours:
// the rasteriser's rounding of the corners, a few hundredths of a pixel
// less, keeps the shape convex, so every way of cutting it into triangles
// covers the same pixels.
constexpr double kConvexMargin = 1.0 / 64.0;

// True when the n points at `at[0..n)` (vertex numbers) are one colour and
// one texture coordinate and make a strictly convex shape wound once.
bool ConvexOneColour(const ImDrawVert* v, const int* at, int n) {
    const ImDrawVert& first = v[at[0]];
    for (int i = 1; i < n; ++i) {
        const ImDrawVert& p = v[at[i]];
        if (p.col != first.col || p.uv.x != first.uv.x || p.uv.y != first.uv.y) return false;
    }
    const double sign = Cross(v[at[0]].pos, v[at[1]].pos, v[at[2]].pos) > 0 ? 1.0 : -1.0;
    int first_rise = 0, last_rise = 0, turns = 0;
    for (int i = 0; i < n; ++i) {
        const ImVec2 a = v[at[(i + n - 1) % n]].pos, b = v[at[i]].pos, c = v[at[(i + 1) % n]].pos;
        const double cross = sign * Cross(a, b, c);
        const double cx = (double)c.x - a.x, cy = (double)c.y - a.y;
        if (cross <= 0 || cross * cross < kConvexMargin * kConvexMargin * (cx * cx + cy * cy)) return false;
        // The edges' vertical direction changes twice on a shape wound once.
        const int rise = c.y > b.y ? 1 : (c.y < b.y ? -1 : 0);
        if (rise == 0) continue;
        if (last_rise != 0 && rise != last_rise) ++turns;
        if (first_rise == 0) first_rise = rise;
        last_rise = rise;
    }
    if (last_rise != first_rise) ++turns;
    return turns == 2;
}

// Rewrites the fan's triangles (centre, centre + step * (k + 1), centre +
// step * (k + 2)), k = 0..m-1, as a zig-zag of the same m triangles across
// the shape's short side, each wound as the fan's.
void ZigZag(const ImDrawVert* v, ImDrawIdx* idx, int centre, int step, int m) {
    const int n = m + 2;
    int at[256];
    for (int i = 0; i < n; ++i) at[i] = centre + step * i;
    float min_x = v[at[0]].pos.x, max_x = min_x, min_y = v[at[0]].pos.y, max_y = min_y;
    int left = 0, top = 0;
    for (int i = 1; i < n; ++i) {
        const ImVec2 p = v[at[i]].pos;
        if (p.x < min_x) min_x = p.x, left = i;
        if (p.y < min_y) min_y = p.y, top = i;
        max_x = std::max(max_x, p.x);
        max_y = std::max(max_y, p.y);
    }
    // From one end of the long side the two ways round run along the long
    // sides side by side.
    const int start = max_x - min_x >= max_y - min_y ? left : top;
    int order[256];
    order[0] = start;
    for (int j = 1, up = 1, down = 1; j < n; ++j) order[j] = (j & 1) ? (start + up++) % n : (start + n - down++) % n;
    for (int j = 0; j < m; ++j) {
        const int a = order[j], b = order[j + 1 + (j & 1)], c = order[j + 2 - (j & 1)];
        idx[3 * j] = (ImDrawIdx)at[a];
        idx[3 * j + 1] = (ImDrawIdx)at[b];
        idx[3 * j + 2] = (ImDrawIdx)at[c];
    }
}

}  // namespace

int gui_screen_blit_even_fans(ImDrawData* data) {
    if (!blit.fill || !data) return 0;
    int rewritten = 0;
    for (ImDrawList* list : data->CmdLists) {
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback) continue;
            ImDrawIdx* idx = list->IdxBuffer.Data + cmd.IdxOffset;
            const ImDrawVert* v = list->VtxBuffer.Data + cmd.VtxOffset;
            const unsigned triangles = cmd.ElemCount / 3;
            for (unsigned t = 0; t < triangles;) {
                const ImDrawIdx* f = idx + 3 * t;
                const int centre = f[0], step = (int)f[2] - (int)f[1];
                unsigned m = 0;
                if ((step == 1 || step == 2) && (int)f[1] == centre + step) {
                    m = 1;
                    while (t + m < triangles && m < 250) {
                        const ImDrawIdx* g = idx + 3 * (t + m);
                        if (g[0] != centre || (int)g[1] != centre + step * (int)(m + 1) ||
                            (int)g[2] != centre + step * (int)(m + 2))
                            break;
                        ++m;
                    }
                }
                // Two triangles are a quad (a glyph, a plain rectangle): no
                // thin triangles to spare.
                if (m >= 3) {
                    int at[256];
                    for (unsigned i = 0; i < m + 2; ++i) at[i] = centre + step * (int)i;
                    if (ConvexOneColour(v, at, (int)m + 2)) {
                        ZigZag(v, idx + 3 * t, centre, step, (int)m);
                        ++rewritten;
                    }
                    t += m;
                } else {
                    ++t;
                }
            }
        }
    }
    return rewritten;
}

int gui_screen_blit_opaque_rects(ImDrawData* data) {
    if (!blit.fill || !data || !ImGui::GetCurrentContext()) return 0;
    const ImFontAtlas* atlas = ImGui::GetIO().Fonts;
    if (!atlas || !atlas->TexData) return 0;
    int filled = 0;
    const ImTextureID atlas_texture = atlas->TexData->GetTexID();
    const ImVec2 white = atlas->TexUvWhitePixel;
    ImVector<ImDrawCmd> rebuilt;
    for (ImDrawList* list : data->CmdLists) {
        bool changed = false;
        rebuilt.resize(0);
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            if (cmd.UserCallback || cmd.GetTexID() != atlas_texture || cmd.ElemCount < 6) {
                rebuilt.push_back(cmd);
                continue;
            }
            unsigned begin = 0;
            for (unsigned at = 0; at + 6 <= cmd.ElemCount; at += 3) {
                FillDraw fill;
                if (!OpaqueRect(list, cmd, at, white, &fill)) continue;
                if (at > begin) {
                    ImDrawCmd part = cmd;
                    part.IdxOffset = cmd.IdxOffset + begin;
                    part.ElemCount = at - begin;
                    rebuilt.push_back(part);
                }
                // The fill's data goes into the list's callback store.
                ImDrawCmd call = cmd;
                call.ElemCount = 0;
                call.UserCallback = Fill;
                call.UserCallbackData = nullptr;
                call.UserCallbackDataSize = (int)sizeof fill;
                call.UserCallbackDataOffset = list->_CallbacksDataBuf.Size;
                list->_CallbacksDataBuf.resize(list->_CallbacksDataBuf.Size + (int)sizeof fill);
                std::memcpy(list->_CallbacksDataBuf.Data + call.UserCallbackDataOffset, &fill, sizeof fill);
                rebuilt.push_back(call);
                // The GUI library's own state again for what follows.
                ImDrawCmd reset = cmd;
                reset.ElemCount = 0;
                reset.UserCallback = ImDrawCallback_ResetRenderState;
                reset.UserCallbackData = nullptr;
                reset.UserCallbackDataSize = 0;
                reset.UserCallbackDataOffset = -1;
                rebuilt.push_back(reset);
                begin = at + 6;
                at += 3;
                changed = true;
                ++filled;
            }
            if (begin == 0) {
                rebuilt.push_back(cmd);
            } else if (begin < cmd.ElemCount) {
                ImDrawCmd rest = cmd;
                rest.IdxOffset = cmd.IdxOffset + begin;
                rest.ElemCount = cmd.ElemCount - begin;
                rebuilt.push_back(rest);
            }
        }
        if (!changed) continue;
        // The stored data of every callback, the list's own ones too: the
        // store may have moved as it grew.
        for (ImDrawCmd& cmd : rebuilt)
            if (cmd.UserCallback && cmd.UserCallbackDataSize > 0 && cmd.UserCallbackDataOffset >= 0)
                cmd.UserCallbackData = list->_CallbacksDataBuf.Data + cmd.UserCallbackDataOffset;
        list->CmdBuffer.swap(rebuilt);
    }
    return filled;
}

bool gui_screen_blit_init() {
    if (blit.program) return true;
    // The same draw lists give other pixels with the fills than without.
    gui_frame_reuse().Invalidate();
    GLuint program = Link(kVertex, kFragment);
    if (!program) return false;
    GLint last_program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &last_program);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "uTexture"), 0);
    glUseProgram((GLuint)last_program);
    blit.program = program;
    blit.rect = glGetUniformLocation(program, "uRect");
    blit.uv = glGetUniformLocation(program, "uUv");
    // The corners come from the vertex number: an empty vertex array.
    glGenVertexArrays(1, &blit.vao);
    blit.fill = Link(kFillVertex, kFillFragment);
    if (blit.fill) {
        blit.fill_projection = glGetUniformLocation(blit.fill, "ProjMtx");
        blit.fill_corners = glGetUniformLocation(blit.fill, "uCorners");
        blit.fill_colour = glGetUniformLocation(blit.fill, "uColour");
    }
    return true;
}

void gui_screen_blit_shutdown() {
    gui_frame_reuse().Invalidate();
    if (blit.program) glDeleteProgram(blit.program);
    if (blit.fill) glDeleteProgram(blit.fill);
    if (blit.vao) glDeleteVertexArrays(1, &blit.vao);
    blit = BlitState();
}

bool gui_screen_blit_add(ImDrawList* dl, unsigned texture, ImVec2 p0, ImVec2 p1, float u1, float v1) {
    if (!blit.program || !dl || !texture) return false;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    if (vp->Size.x <= 0 || vp->Size.y <= 0) return false;
    BlitDraw d;
    d.rect[0] = 2.0f * (p0.x - vp->Pos.x) / vp->Size.x - 1.0f;
    d.rect[1] = 1.0f - 2.0f * (p0.y - vp->Pos.y) / vp->Size.y;
    d.rect[2] = 2.0f * (p1.x - vp->Pos.x) / vp->Size.x - 1.0f;
    d.rect[3] = 1.0f - 2.0f * (p1.y - vp->Pos.y) / vp->Size.y;
    d.uv[0] = u1;
    d.uv[1] = v1;
    d.texture = texture;
    dl->PushClipRect(p0, p1, true);
    dl->AddCallback(Draw, &d, sizeof d);
    // The GUI library's own state again for what follows.
    dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    dl->PopClipRect();
    return true;
}

#else

bool gui_screen_blit_init() { return false; }
void gui_screen_blit_shutdown() {}
bool gui_screen_blit_add(ImDrawList*, unsigned, ImVec2, ImVec2, float, float) { return false; }
int gui_screen_blit_opaque_rects(ImDrawData*) { return 0; }
int gui_screen_blit_even_fans(ImDrawData*) { return 0; }

#endif
