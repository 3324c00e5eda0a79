// The menus whose subsystems are not part of this build yet (network
// sessions): each item stands in its place, greyed, with the text that tells
// the user what it is for or why it cannot act.
#include <imgui.h>

#include <string>

#include "gui.h"

ImVec4 gui_palette_color(int entry);

namespace {

const char* const kWaiting = "Not available in this build yet.";

const GuiWaitingItem kNetwork[] = {
    {"Host Session...", kWaiting, false},
    {"Join Session...", kWaiting, false},
    {"Session", "Stopped", true},
};

const GuiWaitingMenu kMenus[] = {
    {"Network", kNetwork, 3},
};

}  // namespace

const GuiWaitingMenu* gui_waiting_menu(const char* title) {
    for (const GuiWaitingMenu& m : kMenus)
        if (std::string(m.title) == title) return &m;
    return nullptr;
}

void gui_menu_waiting(const char* title) {
    const GuiWaitingMenu* menu = gui_waiting_menu(title);
    if (!menu || !ImGui::BeginMenu(title)) return;
    gui_owns_input = true;
    for (int i = 0; i < menu->count; ++i) {
        const GuiWaitingItem& item = menu->items[i];
        if (item.submenu) {
            if (ImGui::BeginMenu(item.label, false)) ImGui::EndMenu();
        } else {
            ImGui::MenuItem(item.label, nullptr, false, false);
        }
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", item.text);
    }
    ImGui::EndMenu();
}
