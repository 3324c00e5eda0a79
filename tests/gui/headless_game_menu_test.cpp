// The Game menu without a game: names of programs, recent entries and
// folder addresses, the items' greyed states with the pointer, the open
// dialogs it asks for, and the folder that cannot be shown.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>
#include <string>

#include "app/application.h"
#include "front/config.h"
#include "dos/game_launch.h"
#include "drive/hard_disk_image.h"
#include "dos/game_session.h"
#include "front/emu.h"
#include "front/emu_game.h"
#include "devices/fw_cfg.h"
#include "machine/korvane_core.h"
#include "headless_fixture.h"
#include "gui/menus/gui_drives.h"
#include "gui/menus/gui_game.h"
#include "machine/korvane_core_access.h"
#include "front/media_jobs.h"

namespace {

GuiDialogRequest last_request;
bool CaptureDialog(const GuiDialogRequest& r) {
    last_request = r;
    return true;
}
bool RefuseUrl(const std::string&) { return false; }

class GuiGameMenu : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        saved_visible_ = application_menu_visible;
        application_menu_visible = true;
        saved_show_ = gui_file_dialog_show;
        gui_file_dialog_show = CaptureDialog;
        last_request = GuiDialogRequest{};
    }
    void TearDown() override {
        gui_file_dialog_show = saved_show_;
        gui_open_url = saved_url_;
        application_menu_visible = saved_visible_;
        GuiTest::TearDown();
    }
    // Every item of the open menu `window` the pointer finds, by id: disabled or not.
    std::map<ImGuiID, bool> ScanMenu(const char* window) {
        std::map<ImGuiID, bool> items;
        ImGuiContext& g = *ImGui::GetCurrentContext();
        ImGuiWindow* w = Window(window);
        if (!w) return items;
        const float x = w->Pos.x + 24, top = w->Pos.y, height = w->Size.y;
        for (float y = 2; y < height; y += 3) {
            ImGui::GetIO().AddMousePosEvent(x, top + y);
            Frame();
            if (g.HoveredId) items[g.HoveredId] = g.HoveredIdIsDisabled;
        }
        return items;
    }
    bool saved_visible_ = false;
    bool (*saved_show_)(const GuiDialogRequest&) = nullptr;
    bool (*saved_url_)(const std::string&) = gui_open_url;
};

}  // namespace

TEST(GuiGameTexts, ProgramNamesRecentLabelsAndFolderAddresses) {
    const std::pair<const char*, const char*> programs[] = {
        {"GAME\\SETUP.EXE /s", "SETUP.EXE"}, {"", ""}, {"DOOM.EXE", "DOOM.EXE"}, {"A/B\\C.COM -x y", "C.COM"}};
    for (const auto& p : programs) EXPECT_EQ(gui_program_file_name(p.first), p.second) << p.first;
    const std::pair<const char*, const char*> recent[] = {
        {"C:\\Games\\Doom\\DOOM.EXE", "DOOM.EXE"}, {"D:/x\\y.zip", "y.zip"}, {"game.krvx", "game.krvx"}};
    for (const auto& r : recent) EXPECT_EQ(gui_recent_game_label(r.first), r.second) << r.first;
    const std::pair<const char*, const char*> urls[] = {
        {"C:\\Games\\My Game", "file:///C:/Games/My%20Game"},
        {"/home/a b", "file:///home/a%20b"},
        {"/x/\xc3\xa9t\xc3\xa9", "file:///x/%C3%A9t%C3%A9"},
        {"/a/b-c_d.e~f", "file:///a/b-c_d.e~f"},
        {"/q?#&", "file:///q%3F%23%26"},
    };
    for (const auto& u : urls) EXPECT_EQ(gui_folder_url(u.first), u.second) << u.first;
}

TEST_F(GuiGameMenu, AFolderThatCannotBeShownSaysSo) {
    gui_open_url = RefuseUrl;
    gui_show_folder("/nowhere/at all");
    ASSERT_EQ(gui_notification_count(), 1);
    EXPECT_EQ(gui_notification(0).kind, kNotifyError);
    EXPECT_STREQ(gui_notification(0).title, "Unable to show the folder");
    EXPECT_STREQ(gui_notification(0).message, "/nowhere/at all");
}

TEST_F(GuiGameMenu, WithoutAGameBootToAndFilesAreGreyedAndTheOpenItemsAskForTheirDialogs) {
    for (std::string& r : config_game.Recent) r.clear();
    Frame();
    ASSERT_TRUE(OpenBarMenu("Game"));
    std::map<ImGuiID, bool> items = ScanMenu("###Menu_00");
    const struct {
        const char* label;
        bool disabled;
    } expected[] = {{"Open Game...", false},  {"Open Game Folder...", false}, {"Recent Games", false},
                    {"Boot To", true},        {"Game Files", true},           {"Last Save Report...", true},
                    {"Save Games To", false}, {"Use Game Database", false}};
    for (const auto& e : expected) {
        auto it = items.find(IdIn("###Menu_00", e.label));
        ASSERT_NE(it, items.end()) << e.label;
        EXPECT_EQ(it->second, e.disabled) << e.label;
    }
    // No game: no "Close" item at all.
    for (const auto& [id, disabled] : items) EXPECT_NE(id, IdIn("###Menu_00", "Close "));

    // "Open Game Folder..." asks for a game's folder in the games' last folder.
    config_file_dialogs.ROM = "/games";
    ASSERT_TRUE(ClickItem("###Menu_00", IdIn("###Menu_00", "Open Game Folder...")));
    EXPECT_EQ(last_request.kind, GuiDialogKind::kOpenGame);
    EXPECT_EQ(last_request.type, GuiDialogType::kFolder);
    EXPECT_STREQ(last_request.title, "Open Game Folder");
    EXPECT_EQ(last_request.start, "/games");
    const char* const cancelled[] = {nullptr};
    gui_file_dialog_callback(gui_file_dialog_user_data(GuiDialogKind::kOpenGame), cancelled, -1);
    Frame();
    ASSERT_TRUE(OpenBarMenu("Game"));
    ASSERT_TRUE(ClickItem("###Menu_00", IdIn("###Menu_00", "Open Game...")));
    EXPECT_EQ(last_request.kind, GuiDialogKind::kOpenGame);
    EXPECT_EQ(last_request.type, GuiDialogType::kOpenFile);
    EXPECT_STREQ(last_request.filter_pattern, "krvx;zip;exe;com;bat");
    gui_file_dialog_callback(gui_file_dialog_user_data(GuiDialogKind::kOpenGame), cancelled, -1);
    Frame();

    // With a recent game the submenu lists it by its file name.
    config_game.Recent[3] = "/games/Doom/DOOM.EXE";
    ASSERT_TRUE(OpenBarMenu("Game"));
    ASSERT_TRUE(HoverItem("###Menu_00", IdIn("###Menu_00", "Recent Games")));
    for (int i = 0; i < 30; ++i) Frame();
    ImGuiWindow* sub = Window("###Menu_01");
    ASSERT_TRUE(sub && sub->Active);
    EXPECT_EQ(std::string(sub->Name), "Recent Games###Menu_01");
    std::map<ImGuiID, bool> recent = ScanMenu("###Menu_01");
    EXPECT_EQ(recent.size(), 1u);
    config_game.Recent[3].clear();
}

TEST_F(GuiGameMenu, SaveDescriptorAsksForTheProgramThenForThePlace) {
    gui_game_menu_module().descriptor_programs = {"GAME.EXE", "SUB\\RUN.BAT"};
    gui_menus_module().requests.save_descriptor = true;
    Frame();
    Frame();
    ImGuiWindow* popup = Window("Save Descriptor");
    ASSERT_TRUE(popup && popup->Active);
    EXPECT_TRUE(gui_modal_open());
    ImGuiWindow* list = nullptr;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
        if (w->ParentWindow == popup && std::string(w->Name).find("##programs") != std::string::npos) list = w;
    ASSERT_NE(list, nullptr);
    // The second program's row.
    const float row = ImGui::GetTextLineHeightWithSpacing();
    Click(list->Pos.x + 40, list->Pos.y + ImGui::GetStyle().WindowPadding.y + row * 1.5f);
    EXPECT_FALSE(gui_modal_open());
    EXPECT_EQ(gui_game_menu_module().descriptor_program, "SUB\\RUN.BAT");
    EXPECT_EQ(last_request.kind, GuiDialogKind::kSaveDescriptor);
    EXPECT_STREQ(last_request.title, "Save Game Descriptor");
    EXPECT_STREQ(last_request.filter_pattern, "krvx");
    const char* const cancelled[] = {nullptr};
    gui_file_dialog_callback(gui_file_dialog_user_data(GuiDialogKind::kSaveDescriptor), cancelled, -1);
    Frame();
}

TEST_F(GuiGameMenu, TheLastSaveReportCountsAndMismatch) {
    std::vector<std::string> lines = gui_last_save_report_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "0 files saved, 0 deleted, 0 folders, 0 conflicts, 0 not saved");
    // The popup opens on its request and its OK closes it.
    gui_menus_module().requests.last_report = true;
    Frame();
    Frame();
    ImGuiWindow* popup = Window("Last Save Report");
    ASSERT_TRUE(popup && popup->Active);
    EXPECT_TRUE(gui_modal_open());
    Click(popup->Pos.x + popup->WindowPadding.x + 20,
          popup->Pos.y + popup->Size.y - popup->WindowPadding.y - ImGui::GetFrameHeight() / 2);
    Frame();
    EXPECT_FALSE(popup->Active);
    EXPECT_FALSE(gui_modal_open());
}

namespace {

// A game opened for real (its C: built from the built-in FreeDOS and its folder).
class GuiOpenGame : public GuiGameMenu {
protected:
    void TearDown() override {
        WaitForJob();
        emu_game_close(true);
        GuiGameMenu::TearDown();
    }
    bool WaitForJob() {
        for (int i = 0; i < 6000; ++i) {
            if (emu_media_loading.load() != 1 && !emu_job_busy()) return true;
            if (emu_media_loading.load() == 2) emu_media_job_finish();
            Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // A game folder with its descriptor; returns the folder.
    std::string MakeGame() {
        const std::string game = Path("Keeper");
        std::filesystem::create_directories(game);
        WriteWhole(game + "/GAME.COM", std::string(1, '\xC3'));
        WriteWhole(game + "/SETUP.COM", std::string(1, '\xC3'));
        WriteWhole(game + "/GAME.KRVX",
                   "[korvane]\nversion = 1\n[game]\nname = Keeper\nfolder = C:\\KEEPER\n"
                   "[run]\nexe = GAME.COM\nsetup_exe = SETUP.COM\n");
        return game;
    }
    bool Open() {
        const std::string game = MakeGame();
        std::vector<GameLaunchRequest> requests;
        if (!FindGameTargets(game + "/GAME.KRVX", requests) || requests.empty()) return false;
        return gui_open_game_request(requests[0]) && WaitForJob() && emu_game_session() != nullptr;
    }
    std::string StoredSetting(const char* section, const char* key) {
        const GameSession* s = emu_game_session();
        return s ? s->settings.GetValue(section, key) : std::string();
    }
};

}  // namespace

TEST_F(GuiOpenGame, ProgramAndDosChoicesAreKeptForTheGameAndReopenIt) {
    ASSERT_TRUE(Open()) << emu_game_last_error();
    EXPECT_EQ(gui_game_program_choice(), 0);
    EXPECT_FALSE(gui_game_forget_changes_enabled());

    // The menu now offers to close the game, and its Boot To and Game Files open.
    Frame();
    ASSERT_TRUE(OpenBarMenu("Game"));
    std::map<ImGuiID, bool> items = ScanMenu("###Menu_00");
    for (const char* label : {"Close Keeper", "Boot To", "Game Files"}) {
        auto it = items.find(IdIn("###Menu_00", label));
        ASSERT_NE(it, items.end()) << label;
        EXPECT_FALSE(it->second) << label;
    }
    Click(5, 700);

    // The DOS prompt with nothing else changed restarts in place: the disk stays.
    ASSERT_TRUE(emu_core->powered);
    gui_game_set_program(2, -1);
    EXPECT_FALSE(emu_job_busy());
    EXPECT_EQ(emu_core->boot_target, 2);
    EXPECT_EQ(CoreDevices(emu_core).fw_cfg->boot_target, 2);
    EXPECT_EQ(emu_game_boot_target(), 2);
    EXPECT_TRUE(emu_core->powered);
    // With an UltraSound added since the game was opened, the game opens again.
    emu_core->pending_config.gus = emu_core->pending_config.gus ? 0 : 1;
    gui_game_set_program(2, -1);
    EXPECT_TRUE(emu_job_busy());
    ASSERT_TRUE(WaitForJob());
    ASSERT_NE(emu_game_session(), nullptr) << emu_game_last_error();
    EXPECT_EQ(emu_game_boot_target(), 2);

    // Another program is the game's own setting, and the game opens again.
    gui_game_set_program(0, 1);
    EXPECT_EQ(StoredSetting("run", "program"), "voodoo");
    ASSERT_TRUE(WaitForJob());
    ASSERT_NE(emu_game_session(), nullptr) << emu_game_last_error();
    // Back to the game's own program: the key goes again.
    gui_game_set_program(0, 0);
    EXPECT_EQ(StoredSetting("run", "program"), "");
    ASSERT_TRUE(WaitForJob());

    // FreeDOS is what it runs already: nothing is written, nothing reopens.
    gui_game_set_system(0);
    EXPECT_FALSE(emu_job_busy());
    EXPECT_EQ(StoredSetting("dos", "system"), "");
    // A key of its own makes the game's changes forgettable; forgetting
    // empties its settings and says so.
    ASSERT_EQ(gui_game_write_setting("dos", "system", "freedos"), kGuiSettingSaved);
    EXPECT_EQ(gui_game_write_setting("dos", "system", "freedos"), kGuiSettingUnchanged);
    EXPECT_TRUE(gui_game_forget_changes_enabled());
    gui_game_forget_changes();
    EXPECT_TRUE(emu_game_session()->settings.IsEmpty());
    bool told = false;
    for (int i = 0; i < gui_notification_count(); ++i)
        told |= std::string(gui_notification(i).title) == "This game's changes were forgotten";
    EXPECT_TRUE(told);

    // MS-DOS is stored for the game and it opens again; with no MS-DOS
    // imported the opening fails and says why.
    ASSERT_TRUE(emu_dos_msdos_version().empty());
    gui_game_set_system(1);
    EXPECT_EQ(StoredSetting("dos", "system"), "msdos");
    ASSERT_TRUE(WaitForJob());
    EXPECT_EQ(emu_game_session(), nullptr);
    EXPECT_EQ(std::string(gui_error_text()).rfind("Unable to open the game:\n", 0), 0u) << gui_error_text();
}

// Boot To keeps the disk only while the start-up files it was built with
// still hold: a change that alters CONFIG.SYS or AUTOEXEC.BAT opens the game
// again.
// From the Game menu the saved image of C: gets a .krvx beside it that plays
// it with the game's settings; a descriptor already there is never replaced,
// and the note says why none was written. From a drive's menu: the image alone.
TEST_F(GuiOpenGame, TheGameMenusImageGetsADescriptorBesideIt) {
    ASSERT_TRUE(Open()) << emu_game_last_error();
    ASSERT_TRUE(gui_can_save_hard_disk_image(0));
    const std::string image = Path("Keeper.hdd");
    auto save = [&](bool from_game_menu) {
        gui_save_hard_disk_image_as(0, from_game_menu);
        EXPECT_EQ(last_request.kind, GuiDialogKind::kSaveHardDiskImage);
        std::filesystem::remove(image);
        const char* list[] = {image.c_str(), nullptr};
        gui_file_dialog_callback(gui_file_dialog_user_data(last_request.kind), list, 0);
        Frame();
        EXPECT_TRUE(WaitForJob());
        EXPECT_TRUE(std::filesystem::exists(image));
        const int n = gui_notification_count();
        EXPECT_STREQ(n ? gui_notification(n - 1).title : "", "Hard disk image saved");
        return std::string(n ? gui_notification(n - 1).message : "");
    };
    EXPECT_EQ(save(true), image + "\nKeeper.krvx plays it with the game's settings");
    const std::string descriptor = ReadWhole(Path("Keeper.krvx"));
    EXPECT_NE(descriptor.find("name = Keeper"), std::string::npos) << descriptor;
    EXPECT_EQ(save(true), image + "\nNo .krvx saved: Keeper.krvx is already there");
    EXPECT_EQ(ReadWhole(Path("Keeper.krvx")), descriptor);
    EXPECT_EQ(save(false), image);
}

TEST_F(GuiOpenGame, BootToReopensWhenTheStartUpFilesWouldChange) {
    ASSERT_TRUE(Open()) << emu_game_last_error();
    const GameSession* s = emu_game_session();
    ASSERT_TRUE(s->snapshot_valid);
    ASSERT_FALSE(s->c_is_image);
    const MachineConfig launched = emu_core->pending_config;
    EXPECT_FALSE(gui_game_startup_differs(*s, s->program));
    EXPECT_TRUE(gui_game_startup_differs(*s, 1 - s->program));

    // Machine changes: only those that reach AUTOEXEC.BAT count.
    struct MachineCase {
        const char* what;
        void (*change)(MachineConfig&);
        bool differs;
    } machine_cases[] = {
        {"mouse", [](MachineConfig& c) { c.mouse = c.mouse ? 0 : 1; }, true},
        {"sound IRQ", [](MachineConfig& c) { c.sound_irq = c.sound_irq == 7 ? 5 : 7; }, true},
        {"network card", [](MachineConfig& c) { c.network_card = c.network_card ? 0 : 1; }, true},
        {"UltraSound", [](MachineConfig& c) { c.gus = c.gus ? 0 : 1; }, true},
        {"turbo", [](MachineConfig& c) { c.turbo = c.turbo ? 0 : 1; }, false},
        {"processor clock", [](MachineConfig& c) { c.cpu_clock += 8; }, false},
    };
    for (const MachineCase& c : machine_cases) {
        emu_core->pending_config = launched;
        c.change(emu_core->pending_config);
        EXPECT_EQ(gui_game_startup_differs(*s, s->program), c.differs) << c.what;
    }
    emu_core->pending_config = launched;

    // The game's own settings: FILES= is in CONFIG.SYS, the layout in AUTOEXEC.BAT.
    struct SettingCase {
        const char* section;
        const char* key;
        const char* value;
    } setting_cases[] = {{"dos", "files", "60"}, {"dos", "keyboard", "gr"}};
    for (const SettingCase& c : setting_cases) {
        ASSERT_EQ(gui_game_write_setting(c.section, c.key, c.value), kGuiSettingSaved) << c.key;
        EXPECT_TRUE(gui_game_startup_differs(*emu_game_session(), s->program)) << c.key;
        ASSERT_EQ(gui_game_write_setting(c.section, c.key, nullptr), kGuiSettingSaved) << c.key;
        EXPECT_FALSE(gui_game_startup_differs(*emu_game_session(), s->program)) << c.key;
    }

    // Through Boot To: a mouse taken out opens the game again (a job), and
    // the new C: matches, so the next Boot To restarts in place.
    emu_core->pending_config.mouse = emu_core->pending_config.mouse ? 0 : 1;
    gui_game_set_program(2, -1);
    EXPECT_TRUE(emu_job_busy());
    ASSERT_TRUE(WaitForJob());
    ASSERT_NE(emu_game_session(), nullptr) << emu_game_last_error();
    EXPECT_EQ(emu_game_boot_target(), 2);
    EXPECT_EQ(emu_game_session()->machine_snapshot.mouse, emu_core->pending_config.mouse);
    gui_game_set_program(0, -1);
    EXPECT_FALSE(emu_job_busy());
    EXPECT_EQ(emu_game_boot_target(), 0);
}

// Debug > Program > Run Program Again is greyed without a game; with one it
// opens the game again through the debug tool.
// Media that holds exactly one game opens that game: its folder is not
// attached as a hard disk and its descriptor is not loaded as a CD.
TEST_F(GuiOpenGame, MediaWithOneGameOpensIt) {
    const std::string game = MakeGame();
    for (const std::string& path : {game, game + "/GAME.KRVX"}) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(gui_load_media(path.c_str(), nullptr));
        ASSERT_TRUE(WaitForJob());
        const GameSession* session = emu_game_session();
        ASSERT_NE(session, nullptr) << emu_game_last_error();
        EXPECT_EQ(session->descriptor_path, game + "/GAME.KRVX");
        EXPECT_FALSE(gui_error_pending()) << gui_error_text();
        ASSERT_TRUE(emu_game_close(true));
    }
}

// A hard-disk image opened as media closes the open game first (its changes
// written back), then takes a drive position.
TEST_F(GuiOpenGame, HardDiskMediaClosesTheOpenGame) {
    ASSERT_TRUE(Open()) << emu_game_last_error();
    const std::string image = Path("data.hdd");
    ASSERT_TRUE(HardDiskImage::Create(image.c_str(), 2048 * 512, false));
    ASSERT_TRUE(gui_load_media(image.c_str(), nullptr));
    ASSERT_TRUE(WaitForJob());
    EXPECT_EQ(emu_game_session(), nullptr);
    bool attached = false;
    for (int slot = 0; slot < 4; ++slot) {
        HardDiskSlotInfo info;
        if (emu_harddisk_get_info(slot, &info) && info.present)
            attached = attached || image == (info.queued ? info.queued_path : info.image_path);
    }
    EXPECT_TRUE(attached);
    EXPECT_FALSE(gui_error_pending()) << gui_error_text();
}

TEST_F(GuiOpenGame, RunProgramAgainRelaunchesTheOpenGame) {
    config_debug.Debug = true;
    auto run_again = [this](bool click) {
        Frame();
        EXPECT_TRUE(OpenBarMenu("Debug"));
        EXPECT_TRUE(HoverItem("###Menu_00", IdIn("###Menu_00", "Program")));
        for (int i = 0; i < 30; ++i) Frame();
        const ImGuiID id = IdIn("###Menu_01", "Run Program Again");
        const std::map<ImGuiID, bool> items = ScanMenu("###Menu_01");
        const auto it = items.find(id);
        const int state = it == items.end() ? -1 : (it->second ? 0 : 1);  // -1 absent, 0 greyed, 1 live
        if (click && state == 1) {
            EXPECT_TRUE(ClickItem("###Menu_01", id));
        }
        Click(5, 700);
        return state;
    };
    EXPECT_EQ(run_again(false), 0);
    ASSERT_TRUE(Open()) << emu_game_last_error();
    EXPECT_EQ(emu_game_boot_target(), 0);
    EXPECT_EQ(run_again(true), 1);
    ASSERT_TRUE(WaitForJob());
    ASSERT_NE(emu_game_session(), nullptr) << emu_game_last_error();
    EXPECT_EQ(emu_game_boot_target(), 3);
    config_debug.Debug = false;
}
