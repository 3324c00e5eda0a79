// The Video menu's "Shader" submenu (the presets of the shaders folder, by
// group and variant, and "Pixel Perfect") and the "Shader Parameters"
// window, which changes the loaded preset's variant and parameters live and
// stores each change in the preset's own settings section.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "front/config.h"
#include "gui/gui.h"
#include "gui/menus/gui_shader.h"
#include "base/log.h"
#include "render/ogl_renderer.h"
#include "render/ogl_shader_chain.h"
#include "render/shader_preset.h"

// One instance, built on the first call and shared by the menu and the parameter window. Callers
// get a reference, so the menu's changes to the flags are what the window reads when it is next
// drawn.
GuiShaderMenuModule& gui_shader_menu_module() {
    static GuiShaderMenuModule state;
    return state;
}

namespace {

// Accepts both kinds of slash and treats null as empty: "crt/soft.ini" gives "soft.ini", and a
// name without a folder comes back whole.
std::string FileName(const char* path) {
    std::string p = path ? path : "";
    size_t cut = p.find_last_of("/\\");
    return cut == std::string::npos ? p : p.substr(cut + 1);
}

// The preset the chain holds, to change its values in place.
ShaderPreset* LoadedPreset() { return const_cast<ShaderPreset*>(ogl_shader_chain_preset()); }

// An empty message is passed as null for every kind but 0, which gets the empty string itself.
void Notify(int kind, const char* title, const std::string& message) {
    gui_notify(kind, nullptr, title, message.empty() && kind != 0 ? nullptr : message.c_str(), "shader",
               kExpiryDefault);
}

}  // namespace

int gui_decimals_of(float value) {
    double x = std::fabs((double)value);
    int n = 0;
    // Shifts the decimal point until the value is whole within 0.0005, which absorbs float
    // rounding. For 0.25 it goes 0.25, 2.5, 25 and returns 2; a value such as 1/3 never gets there
    // and stops at 4.
    while (std::fabs(x - std::floor(x + 0.5)) > 0.0005 && n < 4) {
        x *= 10;
        ++n;
    }
    return n;
}

// The setting alone is not enough: the chain must also be ready and hold a preset with at least
// one pass. A preset that is chosen but failed to load therefore counts as inactive.
bool gui_shader_active() {
    const ShaderPreset* p = ogl_shader_chain_preset();
    return config_video.ShaderMode == 1 && ogl_shader_chain_ready() && ogl_shader_chain_loaded() && p &&
           p->pass_count > 0;
}

bool gui_shader_preset_is_active(const ShaderCatalogEntry& entry) {
    const std::string& file = config_video.ShaderPresetFile;
    if (file.empty() || !entry.path[0]) return false;
    // The file name alone is enough for a match, because gui_shader_preset_load stores the name
    // without its folder. The full path is compared for settings that hold one.
    return file == entry.path || FileName(file.c_str()) == FileName(entry.path);
}

GuiShaderWidget gui_shader_parameter_widget(const ShaderParameter& p) {
    GuiShaderWidget w;
    // The order of the tests matters: a 0 to 1 range with a step of 1 would also pass the next
    // test and become an integer slider instead of a checkbox.
    if (p.minimum == 0.0f && p.maximum == 1.0f && p.step >= 1.0f) {
        w.kind = 0;
    } else if (p.step >= 1.0f) {
        w.kind = 1;
        w.format = "%d";
    } else {
        w.kind = 2;
        static const char* const kFormats[] = {"%.0f", "%.1f", "%.2f", "%.3f", "%.4f"};
        // Shows enough decimals for both the step and the present value: step 0.05 and value 0.125
        // need 2 and 3, so the format is "%.3f". gui_decimals_of returns at most 4, which is the
        // last index of the table.
        w.format = p.step <= 0.0f ? "%.3f" : kFormats[std::max(gui_decimals_of(p.step), gui_decimals_of(p.value))];
    }
    return w;
}

bool gui_shader_preset_load(const ShaderCatalogEntry& entry, int variant) {
    // If this preset is already running, the load is skipped and only the variant below is
    // applied. A negative variant means that none was chosen.
    if (!gui_shader_active() || !gui_shader_preset_is_active(entry)) {
        const ShaderPresetCatalog& catalog = shader_preset_catalog();
        const ShaderCatalogEntry* found = nullptr;
        const std::string wanted = FileName(entry.path);
        // Only a preset found in the catalog is loaded, and from the catalog's path rather than
        // the caller's. The first match by path or file name wins, and an entry with an empty path
        // finds nothing.
        for (int i = 0; entry.path[0] && i < catalog.count && !found; ++i) {
            const ShaderCatalogEntry& e = catalog.entries[i];
            if (std::strcmp(e.path, entry.path) == 0 || FileName(e.path) == wanted) found = &e;
        }
        if (!found) {
            Log::Print("ERROR [%s:%d] Shader preset is not in the bundled shader directory: %s",
                       "platforms/shared/desktop/gui/menus/gui_menu_shader", __LINE__, entry.path);
            Notify(kNotifyError, "Unable to load shader preset", ogl_shader_chain_last_error());
            return false;
        }
        char path[kShaderPathSize];
        std::snprintf(path, sizeof path, "%s", found->path);
        // Both failure returns come before config_video is touched, so a failed load leaves the
        // stored mode and preset name as they were.
        if (!ogl_shader_chain_load_preset(path)) {
            Notify(kNotifyError, "Unable to load shader preset", ogl_shader_chain_last_error());
            return false;
        }
        ogl_renderer_invalidate_chain();
        config_video.ShaderMode = 1;
        ogl_renderer_apply_preset_settings(config_render_presets());
        // Only the file name is kept, at most 1023 characters. It is set before the store call
        // that follows, so that call runs with the new name in place.
        config_video.ShaderPresetFile = FileName(path).substr(0, 1023);
        ogl_renderer_store_preset_settings(config_render_presets());
    }
    ShaderPreset* preset = LoadedPreset();
    std::string message;
    // Without a variant the notice carries just the preset's name; with one it reads like "Name
    // (Variant)". The preset is fetched again above because a load may have replaced it.
    if (variant < 0) {
        message = preset ? preset->name : "";
    } else {
        const char* variant_name = "";
        // A variant number past the preset's own count is not applied, which keeps the array
        // access below in range.
        if (preset && variant < preset->variant_count) {
            shader_preset_apply_variant(*preset, variant);
            ogl_renderer_store_preset_settings(config_render_presets());
            variant_name = preset->variants[variant].name;
        }
        char text[196];
        std::snprintf(text, sizeof text, "%s (%s)", preset ? preset->name : "", variant_name);
        message = text;
    }
    Notify(kNotifyInfo, "Shader preset loaded", message);
    return true;
}

// Does nothing when no shader is running, so the notice appears only for a real change.
void gui_shader_pixel_perfect() {
    if (!gui_shader_active()) return;
    ogl_renderer_clear_preset(config_render_presets());
    Notify(kNotifyInfo, "Shader preset loaded", "Pixel Perfect");
}

void gui_shader_restore_defaults() {
    ShaderPreset* p = LoadedPreset();
    if (!gui_shader_active() || !p || p->parameter_count == 0) return;
    // The defaults are those of the variant now selected: applying it again sets the parameters
    // back, and the store call then records the result.
    shader_preset_apply_variant(*p, p->current_variant);
    ogl_renderer_store_preset_settings(config_render_presets());
    gui_notify(kNotifySuccess, nullptr, "Shader parameters restored", nullptr, nullptr, kExpiryDefault);
}

namespace {

void PresetItem(const ShaderCatalogEntry& entry, bool selected) {
    if (entry.variant_count > 0) {
        if (!ImGui::BeginMenu(entry.name)) return;
        const ShaderPreset* p = ogl_shader_chain_preset();
        // For a preset that is not the active one this is -1, which equals no index, so nothing is
        // ticked and every variant can be picked. On the active preset the current variant is
        // ticked and clicking it does nothing.
        int current = selected ? (p ? p->current_variant : 0) : -1;
        for (int v = 0; v < entry.variant_count && v < kShaderMaxVariants; ++v) {
            ImGui::PushID(v);
            if (ImGui::MenuItem(entry.variant_names[v], nullptr, v == current) && v != current)
                gui_shader_preset_load(entry, v);
            ImGui::PopID();
        }
        ImGui::EndMenu();
        return;
    }
    if (ImGui::MenuItem(entry.name, nullptr, selected) && !selected) gui_shader_preset_load(entry, -1);
}

// The index is the parameter's place in the preset, not its row on screen. It serves both as the
// widget ID and as the argument to ogl_shader_chain_set_parameter, so passing a display position
// would change the wrong parameter.
void ParameterRow(int index, ShaderParameter& p, float label_w, float value_x, float value_w) {
    ImGui::PushID(index);
    ImGui::AlignTextToFramePadding();
    const char* label = p.label[0] ? p.label : p.name;
    // Long labels wrap inside their column instead of running under the control, which starts at
    // value_x on the same line.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + label_w);
    ImGui::TextUnformatted(label);
    ImGui::PopTextWrapPos();
    ImGui::SameLine(value_x);
    ImGui::SetNextItemWidth(value_w);
    GuiShaderWidget w = gui_shader_parameter_widget(p);
    bool tooltip = false;
    if (w.kind == 0) {
        // The value is a float even for a switch, so it is split at 0.5: 0.5 and above shows as
        // on.
        bool on = p.value >= 0.5f;
        if (ImGui::Checkbox("##value", &on)) {
            p.value = std::clamp(on ? 1.0f : 0.0f, p.minimum, p.maximum);
            ogl_renderer_store_preset_settings(config_render_presets());
        }
        if (ImGui::IsItemHovered() && !ImGui::IsItemActive()) ImGui::SetTooltip("%s", p.name);
    } else if (w.kind == 1) {
        // The slider works on a rounded copy: 2.6 shows as 3, and the stored value stays 2.6 until
        // the slider is moved.
        int v = (int)std::lround(p.value);
        if (ImGui::SliderInt("##value", &v, (int)std::lround(p.minimum), (int)std::lround(p.maximum), w.format)) {
            ogl_shader_chain_set_parameter(index, (float)v);
            ogl_renderer_store_preset_settings(config_render_presets());
        }
        tooltip = true;
    } else {
        float v = p.value;
        if (ImGui::SliderFloat("##value", &v, p.minimum, p.maximum, w.format)) {
            ogl_shader_chain_set_parameter(index, v);
            ogl_renderer_store_preset_settings(config_render_presets());
        }
        tooltip = true;
    }
    // Hidden while the control is being dragged or typed into, so that the tip does not cover it.
    if (tooltip && ImGui::IsItemHovered() && !ImGui::IsItemActive())
        ImGui::SetTooltip("%s\nCtrl+Click to enter a value", p.name);
    ImGui::PopID();
}

void ParameterList(ShaderPreset& preset, float label_w, float value_x, float value_w) {
    int order[kShaderMaxParameters];
    // The order array brings each group together, which lets the loop below treat a group as one
    // unbroken run from i up to end.
    const int count = gui_shader_parameter_order(preset, order);
    int i = 0;
    while (i < count) {
        const char* group = preset.parameters[order[i]].group;
        int end = i + 1;
        while (end < count && std::strcmp(preset.parameters[order[end]].group, group) == 0) ++end;
        bool shown = true;
        if (group[0]) {
            // The header takes its ID from the group's first parameter. The ID is popped before
            // the rows are drawn, so their own IDs do not depend on the header.
            ImGui::PushID(order[i]);
            shown = ImGui::CollapsingHeader(group);
            ImGui::PopID();
        }
        if (shown)
            for (int k = i; k < end; ++k)
                ParameterRow(order[k], preset.parameters[order[k]], label_w, value_x, value_w);
        if (group[0] && end < count) ImGui::Dummy(ImVec2(0, 0));
        i = end;
    }
}

}  // namespace

// Keeps the preset's order but pulls later members of a group up to its first one: groups A, B, A,
// C give the order 0, 2, 1, 3. The caller's array must have room for kShaderMaxParameters entries.
// Parameters without a group share the empty name and are gathered in the same way.
int gui_shader_parameter_order(const ShaderPreset& preset, int* order) {
    const int count = std::clamp(preset.parameter_count, 0, kShaderMaxParameters);
    bool placed[kShaderMaxParameters] = {};
    int n = 0;
    for (int i = 0; i < count; ++i) {
        if (placed[i]) continue;
        for (int k = i; k < count; ++k) {
            if (placed[k] || std::strcmp(preset.parameters[k].group, preset.parameters[i].group) != 0) continue;
            placed[k] = true;
            order[n++] = k;
        }
    }
    return n;
}

void gui_menu_shader() {
    if (!ImGui::BeginMenu("Shader")) return;
    const bool active = gui_shader_active();
    if (ImGui::MenuItem("Pixel Perfect", nullptr, !active) && active) gui_shader_pixel_perfect();
    ImGui::Separator();
    // Runs before the catalog is read, on each frame in which the submenu is open.
    shader_preset_scan_catalog();
    const ShaderPresetCatalog& catalog = shader_preset_catalog();
    for (int i = 0; i < catalog.count;) {
        const char* group = catalog.entries[i].group;
        int end = i + 1;
        // Neighbouring entries with the same group share one submenu, so a group split up in the
        // catalog would appear twice. Entries without a group are taken one at a time and sit
        // directly in the menu.
        if (group[0])
            while (end < catalog.count && std::strcmp(catalog.entries[end].group, group) == 0) ++end;
        bool open = !group[0] || ImGui::BeginMenu(group);
        if (open) {
            for (int k = i; k < end; ++k) {
                // The catalog index tells apart entries that have the same display name; without
                // it Dear ImGui would give them one ID.
                ImGui::PushID(k);
                PresetItem(catalog.entries[k], active && gui_shader_preset_is_active(catalog.entries[k]));
                ImGui::PopID();
            }
            if (group[0]) ImGui::EndMenu();
        }
        i = end;
    }
    ImGui::Separator();
    const ShaderPreset* p = ogl_shader_chain_preset();
    const bool has_parameters = active && p && p->parameter_count > 0;
    if (ImGui::MenuItem("Parameters...", nullptr, gui_shader_menu_module().params_open && has_parameters,
                        has_parameters)) {
        gui_shader_menu_module().params_open = !gui_shader_menu_module().params_open;
        // Follows the new state: opening asks the window to centre itself and take focus, while
        // closing leaves no such request behind.
        gui_shader_menu_module().params_opened = gui_shader_menu_module().params_open;
    }
    // The last error is shown only while no shader is running; once a preset loads, an older
    // message stays out of the menu.
    if (!active && !ogl_shader_chain_last_error().empty()) {
        ImGui::Separator();
        ImGui::TextColored(gui_palette_color(kGuiError), "%s", ogl_shader_chain_last_error().c_str());
    }
    ImGui::EndMenu();
}

void gui_window_shader_parameters() {
    if (!gui_shader_menu_module().params_open) return;
    ShaderPreset* preset = LoadedPreset();
    // The window closes itself when there is nothing left to edit, for instance after Pixel
    // Perfect is chosen or a preset without parameters is loaded.
    if (!gui_shader_active() || !preset || preset->parameter_count == 0) {
        gui_shader_menu_module().params_open = false;
        return;
    }
    // A change of preset also centres the window again, since other labels and rows give it
    // another size. The name is remembered so that this happens once per change.
    if (gui_shader_menu_module().params_opened ||
        std::strcmp(preset->name, gui_shader_menu_module().params_name) != 0) {
        std::snprintf(gui_shader_menu_module().params_name, sizeof gui_shader_menu_module().params_name, "%s",
                      preset->name);
        // An auto-sized window learns its size only after its contents have been laid out.
        // Centring it for several frames lets the position follow the settled size; afterwards the
        // user can move it.
        gui_shader_menu_module().params_center_frames = 4;
    }
    if (gui_shader_menu_module().params_center_frames > 0) {
        const ImGuiViewport* vp = ImGui::GetMainViewport();
        ImGui::SetNextWindowPos(vp->GetWorkCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        --gui_shader_menu_module().params_center_frames;
    }
    if (gui_shader_menu_module().params_opened) {
        ImGui::SetNextWindowFocus();
        gui_shader_menu_module().params_opened = false;
    }
    bool visible =
        ImGui::Begin("Shader Parameters", &gui_shader_menu_module().params_open, ImGuiWindowFlags_AlwaysAutoResize);
    // Dear ImGui wants End after every Begin, even when the window is collapsed and Begin returns
    // false.
    if (!visible) {
        ImGui::End();
        return;
    }
    const ImGuiStyle& style = ImGui::GetStyle();
    // The preset's name widens the label column only when there are variants, because only then
    // does a control stand beside it.
    float widest = preset->variant_count > 0 ? std::ceil(ImGui::CalcTextSize(preset->name).x) : 0;
    for (int i = 0; i < preset->parameter_count; ++i) {
        const ShaderParameter& q = preset->parameters[i];
        widest = std::max(widest, std::ceil(ImGui::CalcTextSize(q.label[0] ? q.label : q.name).x));
    }
    const float font = ImGui::GetFontSize();
    // With a 16-pixel font the label column stops at 320 pixels and the controls are 192 wide;
    // with a spacing of 8, a full column puts value_x at 336.
    const float label_w = std::min(widest, 20 * font);
    const float value_x = label_w + 2 * style.ItemSpacing.x;
    const float value_w = 12 * font;
    const ImVec4 highlight = gui_palette_color(kGuiHighlight);
    if (preset->variant_count <= 0) {
        ImGui::TextColored(highlight, "%s", preset->name);
    } else {
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(highlight, "%s", preset->name);
        // A name too wide for the label column stays on its own line, and the variant list goes
        // below it, still lined up with the other controls.
        if (ImGui::CalcTextSize(preset->name).x <= value_x - style.ItemSpacing.x)
            ImGui::SameLine(value_x);
        else
            ImGui::SetCursorPosX(value_x);
        ImGui::SetNextItemWidth(value_w);
        // Clamped so that a current_variant out of range still gives a valid name to show; the
        // preset itself is not changed.
        int current = std::clamp(preset->current_variant, 0, preset->variant_count - 1);
        if (ImGui::BeginCombo("##shader_variant", preset->variants[current].name, ImGuiComboFlags_HeightLarge)) {
            for (int v = 0; v < preset->variant_count; ++v) {
                ImGui::PushID(v);
                if (ImGui::Selectable(preset->variants[v].name, v == current) && v != current) {
                    shader_preset_apply_variant(*preset, v);
                    ogl_renderer_store_preset_settings(config_render_presets());
                }
                if (v == current) ImGui::SetItemDefaultFocus();
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
    }
    ImGui::Separator();
    const float max_h = 0.6f * ImGui::GetMainViewport()->WorkSize.y;
    // The list grows with its contents up to 60 percent of the work area's height and scrolls
    // beyond that: 600 pixels on a work area of 1000.
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, max_h));
    if (ImGui::BeginChild("##shader_parameters", ImVec2(0, 0),
                          ImGuiChildFlags_AutoResizeX | ImGuiChildFlags_AutoResizeY)) {
        ParameterList(*preset, label_w, value_x, value_w);
        // An invisible item as wide as a full row keeps the window from shrinking when all groups
        // are folded. When the list scrolls, one more spacing is added.
        float keep = value_w + value_x + (ImGui::GetScrollMaxY() > 0 ? style.ItemSpacing.x : 0);
        ImGui::Dummy(ImVec2(keep, 0));
    }
    // Unlike EndMenu or EndCombo, EndChild is due whether or not BeginChild returned true, so it
    // stands outside the condition.
    ImGui::EndChild();
    ImGui::Separator();
    if (ImGui::Button("Restore Defaults")) gui_shader_restore_defaults();
    ImGui::End();
}
