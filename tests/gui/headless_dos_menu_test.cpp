// The DOS menu and the imports: keyboard layouts, the game's DOS without a
// game, the import results' toasts and a driver imported and removed again.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/application.h"
#include "front/config.h"
#include "front/emu.h"
#include "gui/menus/gui_dos.h"
#include "headless_fixture.h"

ImVec4 gui_palette_color(int entry);

namespace {

std::string LastTitle() {
    int n = gui_notification_count();
    return n ? gui_notification(n - 1).title : "";
}

}  // namespace

TEST_F(GuiTest, KeyboardLayoutsByCode) {
    const std::pair<const char*, const char*> cases[] = {
        {"us", "United States"},  {"gr", "Germany"},       {"sg", "Switzerland (German)"},
        {"uk", "United Kingdom"}, {"de", "United States"},  // an unknown code shows the first layout
        {"GR", "United States"},                            // codes compare exactly
    };
    for (const auto& c : cases) {
        config_input.KeyboardLayout = c.first;
        EXPECT_STREQ(gui_keyboard_layout_label(gui_keyboard_layout_index()), c.second) << c.first;
    }
    gui_keyboard_layout_pick(3);
    EXPECT_EQ(config_input.KeyboardLayout, "su");
}

TEST_F(GuiTest, WithoutAGameItsDosCannotBeChosen) {
    EXPECT_FALSE(gui_dos_system_enabled(false));
    EXPECT_STREQ(gui_dos_system_tooltip(), "Open a game to choose its DOS.");
}

TEST_F(GuiTest, ImportsThatFailSayWhich) {
    const std::string missing = MakeScratchFolder() + "/nothing.zip";
    const std::pair<GuiDialogKind, const char*> cases[] = {
        {GuiDialogKind::kImportMsDos, "MS-DOS not imported"},
        {GuiDialogKind::kImportUltraSound, "Gravis UltraSound software not imported"},
        {GuiDialogKind::kImportGlide, "3dfx Voodoo driver not imported"}};
    for (const auto& c : cases) {
        gui_import_dialog_result(c.first, missing);
        EXPECT_EQ(LastTitle(), c.second) << static_cast<int>(c.first);
        EXPECT_EQ(gui_notification(gui_notification_count() - 1).kind, kNotifyError);
    }
    EXPECT_TRUE(emu_dos_msdos_version().empty());
    EXPECT_TRUE(emu_dos_ultrasound_version().empty());
}

TEST_F(GuiTest, ADriverIsImportedThenRemoved) {
    const std::string folder = MakeScratchFolder();
    std::string driver = "MZ" + std::string(100, '\0') + "DOS/4G dynamic link library" + std::string(20, ' ') +
                         "glide2x" + std::string(40, '\x01');
    WriteWhole(folder + "/GLIDE2X.OVL", driver);
    gui_import_dialog_result(GuiDialogKind::kImportGlide, folder + "/GLIDE2X.OVL");
    ASSERT_EQ(gui_notification(gui_notification_count() - 1).kind, kNotifySuccess) << LastTitle();
    EXPECT_EQ(emu_dos_glide_version(), "3dfx Voodoo driver");  // a usable driver of no known release
    gui_remove_voodoo_driver();
    EXPECT_EQ(LastTitle(), "3dfx Voodoo driver removed");
    EXPECT_TRUE(emu_dos_glide_version().empty());
    // Removing what is not there says so with the file's path.
    gui_remove_voodoo_driver();
    EXPECT_EQ(LastTitle(), "Unable to remove the 3dfx Voodoo driver");
    EXPECT_EQ(std::string(gui_notification(gui_notification_count() - 1).message), emu_dos_glide_path());
}

// With no MS-DOS imported the DOS menu says so: the MS-DOS disk cannot be
// made again, "Remove MS-DOS" is greyed and the status reads "No MS-DOS
// imported" in the error colour.
TEST_F(GuiTest, WithoutAnImportTheMsDosItemsWaitAndSaySo) {
    ASSERT_TRUE(emu_dos_msdos_version().empty());
    const bool visible = application_menu_visible;
    application_menu_visible = true;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // Every item of the open menu `window` the pointer finds: disabled or not.
    auto scan = [&](const char* window) {
        std::map<ImGuiID, bool> items;
        ImGuiWindow* w = Window(window);
        for (float y = 2; w && y < w->Size.y; y += 3) {
            ImGui::GetIO().AddMousePosEvent(w->Pos.x + 24, w->Pos.y + y);
            Frame();
            if (g.HoveredId) items[g.HoveredId] = g.HoveredIdIsDisabled;
        }
        return items;
    };
    Frame();
    ASSERT_TRUE(OpenBarMenu("DOS"));
    std::map<ImGuiID, bool> dos = scan("###Menu_00");
    const ImGuiID recreate = IdIn("###Menu_00", "Recreate Built-in MS-DOS Disk...");
    ASSERT_TRUE(dos.count(recreate));
    EXPECT_TRUE(dos[recreate]);
    ASSERT_TRUE(HoverItem("###Menu_00", IdIn("###Menu_00", "MS-DOS")));
    for (int i = 0; i < 30; ++i) Frame();
    ImGuiWindow* sub = Window("###Menu_01");
    ASSERT_TRUE(sub && sub->Active);
    std::map<ImGuiID, bool> items = scan("###Menu_01");
    const ImGuiID remove = IdIn("###Menu_01", "Remove MS-DOS");
    ASSERT_TRUE(items.count(remove));
    EXPECT_TRUE(items[remove]);
    EXPECT_FALSE(items[IdIn("###Menu_01", "Import Setup Disks...")]);
    const ImU32 red = ImGui::GetColorU32(gui_palette_color(kGuiError));
    int red_vertices = 0;
    for (const ImDrawVert& v : Window("###Menu_01")->DrawList->VtxBuffer) red_vertices += v.col == red;
    EXPECT_GT(red_vertices, 0);
    application_menu_visible = visible;
}
