// Sliders whose text stands beside the bar: ImGui centres a slider's text in
// its frame, where the grab passes over it, so the text a menu shows for a
// setting ("Brightness = 20") goes to the left of a bar that shows none.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "gui/gui.h"

namespace {

// The text of `format` for `value`, as ImGui formats a slider's.
template <typename T>
void FormatValue(char* text, size_t size, const char* format, T value) {
    ImFormatString(text, size, format, value);
}

void Corners(float out[4]) {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    out[0] = a.x;
    out[1] = a.y;
    out[2] = b.x;
    out[3] = b.y;
}

template <typename T>
bool LabelledSlider(ImGuiDataType type, const char* id, T* value, T lo, T hi, const char* format,
                    ImGuiSliderFlags flags, float label_width) {
    char text[128], widest[128];
    // The label column holds the longest text of the range, so the bar stays
    // put while the value changes.
    if (label_width <= 0) {
        FormatValue(widest, sizeof widest, format, lo);
        label_width = ImGui::CalcTextSize(widest).x;
        FormatValue(widest, sizeof widest, format, hi);
        label_width = std::max(label_width, ImGui::CalcTextSize(widest).x);
    }
    FormatValue(text, sizeof text, format, *value);
    const float x = ImGui::GetCursorPosX();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
    GuiSliderView& view = gui_slider_view();
    Corners(view.label);
    ImGui::SameLine(x + std::ceil(label_width) + ImGui::GetStyle().ItemInnerSpacing.x);
    const bool changed = ImGui::SliderScalar(id, type, value, &lo, &hi, "", flags);
    Corners(view.frame);
    return changed;
}

}  // namespace

GuiSliderView& gui_slider_view() {
    static GuiSliderView view;
    return view;
}

bool gui_slider_int(const char* id, int* value, int lo, int hi, const char* format, int flags, float label_width) {
    return LabelledSlider<int>(ImGuiDataType_S32, id, value, lo, hi, format, flags, label_width);
}

bool gui_slider_float(const char* id, float* value, float lo, float hi, const char* format, int flags,
                      float label_width) {
    return LabelledSlider<float>(ImGuiDataType_Float, id, value, lo, hi, format, flags, label_width);
}
