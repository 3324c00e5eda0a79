#pragma once
// Where a text was drawn in the last GUI frame, read back from ImGui's draw
// data: for tests that click a label without knowing the layout.

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// A text as ImGui's draw data placed it: the glyph quads of the last
// frame read back into characters through the font atlas's texture
// coordinates, so a test finds where (and in which colour) a string was
// drawn without knowing the layout.
struct DrawnText {
    bool found = false;
    ImRect box;
    ImU32 col = 0;
    // Every glyph lies inside the clip rectangle it was drawn with: no
    // column edge or window edge cuts the text.
    bool whole = false;
    ImVec2 Centre() const { return box.GetCenter(); }
};
struct DrawnGlyph {
    unsigned codepoint = 0;
    ImRect box;
    ImU32 col = 0;
    ImRect clip;  // the clip rectangle of the draw command that drew it
};

inline uint64_t GlyphKey(float u, float v) {
    uint32_t a = 0, b = 0;
    std::memcpy(&a, &u, 4);
    std::memcpy(&b, &v, 4);
    return (uint64_t)a << 32 | b;
}

// The glyphs drawn last frame by a shown window and its children (`owner`
// is its title or "###id"), or else by every shown window whose name holds
// `owner` (a popup's "##Popup_"), window by window.
inline std::vector<DrawnGlyph> DrawnGlyphs(const char* owner) {
    std::unordered_map<uint64_t, std::pair<unsigned, ImVec2>> by_uv;  // top-left UV -> codepoint, bottom-right UV
    ImFontAtlasBuilder* builder = ImGui::GetIO().Fonts->Builder;
    for (int i = 0; builder && i < builder->BakedPool.Size; ++i)
        for (const ImFontGlyph& g : builder->BakedPool[i].Glyphs)
            if (g.Visible) by_uv[GlyphKey(g.U0, g.V0)] = {g.Codepoint, ImVec2(g.U1, g.V1)};
    std::vector<DrawnGlyph> out;
    ImGuiWindow* named = owner[0] ? ImGui::FindWindowByName(owner) : nullptr;
    for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
        bool mine = !named && std::strstr(window->Name, owner) != nullptr;
        for (ImGuiWindow* up = window; named && up && !mine; up = up->ParentWindow) mine = up == named;
        if (!window->Active || window->Hidden || !mine) continue;
        const ImDrawList* list = window->DrawList;
        const ImVector<ImDrawVert>& v = list->VtxBuffer;
        std::vector<ImRect> clip_of(size_t(v.Size), ImRect(-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX));
        for (const ImDrawCmd& cmd : list->CmdBuffer)
            for (unsigned e = cmd.IdxOffset; e < cmd.IdxOffset + cmd.ElemCount && e < unsigned(list->IdxBuffer.Size);
                 ++e) {
                const unsigned at = list->IdxBuffer[int(e)] + cmd.VtxOffset;
                if (at < clip_of.size())
                    clip_of[at] = ImRect(cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w);
            }
        for (int i = 0; i + 3 < v.Size; ++i) {
            auto it = by_uv.find(GlyphKey(v[i].uv.x, v[i].uv.y));
            if (it == by_uv.end() || v[i + 2].uv.x != it->second.second.x || v[i + 2].uv.y != it->second.second.y ||
                v[i].pos.y != v[i + 1].pos.y)
                continue;
            out.push_back({it->second.first, ImRect(v[i].pos, v[i + 2].pos), v[i].col, clip_of[size_t(i)]});
            i += 3;
        }
    }
    return out;
}

// The n-th place (0 = first) where `text` was drawn in one colour on one
// line (UTF-8, so an icon's code point too); spaces are not drawn, so
// they only need a gap.
inline DrawnText FindDrawnText(const char* owner, const std::string& text, int nth = 0) {
    std::vector<unsigned> want;  // the code points, spaces left out
    for (const char* p = text.c_str(); *p;) {
        unsigned c = 0;
        p += ImTextCharFromUtf8(&c, p, nullptr);
        if (c != ' ') want.push_back(c);
    }
    const std::vector<DrawnGlyph> glyphs = DrawnGlyphs(owner);
    for (size_t i = 0; i + want.size() <= glyphs.size(); ++i) {
        size_t k = 0;
        for (; k < want.size(); ++k) {
            const DrawnGlyph& g = glyphs[i + k];
            if (g.codepoint != want[k]) break;
            if (k == 0) continue;
            const DrawnGlyph& p = glyphs[i + k - 1];
            const float line = std::max(p.box.GetHeight(), g.box.GetHeight()) + 4;
            if (g.col != p.col || std::fabs(g.box.Min.y - p.box.Min.y) > line || g.box.Min.x < p.box.Min.x ||
                g.box.Min.x - p.box.Max.x > 3 * line)
                break;
        }
        if (k < want.size() || nth-- > 0) continue;
        DrawnText t;
        t.found = true;
        t.col = glyphs[i].col;
        t.box = glyphs[i].box;
        t.whole = true;
        for (k = 0; k < want.size(); ++k) {
            t.box.Add(glyphs[i + k].box);
            t.whole = t.whole && glyphs[i + k].clip.Contains(glyphs[i + k].box);
        }
        return t;
    }
    return {};
}
