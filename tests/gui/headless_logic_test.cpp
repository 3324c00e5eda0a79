// The GUI's logic in a Dear ImGui context without a window: toasts, the
// Error modal's queue, jobs, file dialogs, the popup pass, the application
// menu's states, hotkey actions, the status row, slot texts and the screen
// layout.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/application.h"
#include "front/config.h"
#include "devices/keyboard_mapper.h"
#include "dos/game_launch.h"
#include "front/emu.h"
#include "front/rewind.h"
#include "headless_fixture.h"
#include "gui/menus/gui_game.h"
#include "app/input.h"
#include "machine/korvane_core.h"
#include "media/media.h"
#include "machine/save_state.h"
#include "front/video_recorder.h"
#include "machine/korvane_core_access.h"
#include "front/media_jobs.h"

#include <SDL3/SDL.h>

ImVec4 gui_palette_color(int entry);

namespace {

std::vector<std::string> Keys() {
    std::vector<std::string> keys;
    for (int i = 0; i < gui_notification_count(); ++i) keys.push_back(gui_notification(i).key);
    return keys;
}

bool WaitForLoadingThread() {
    for (int i = 0; i < 30000 && emu_media_loading.load() == 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return emu_media_loading.load() != 1;
}

}  // namespace

// An opaque menu bar covers its window: the window's background under it is
// not drawn (each of its pixels would be painted twice); a see-through bar
// keeps it.
TEST_F(GuiTest, AnOpaqueMenuBarDrawsNoBackgroundUnderIt) {
    const bool visible = application_menu_visible;
    application_menu_visible = true;
    auto fills = [](ImU32 colour) {
        int n = 0;
        ImGuiWindow* bar = ImGui::FindWindowByName("##MainMenuBar");
        if (!bar) return -1;
        for (const ImDrawVert& v : bar->DrawList->VtxBuffer) n += v.col == colour;
        return n;
    };
    ImGuiStyle& style = ImGui::GetStyle();
    const ImVec4 bar = style.Colors[ImGuiCol_MenuBarBg];
    ASSERT_EQ(bar.w, 1.0f);
    style.Colors[ImGuiCol_WindowBg] = ImVec4(0.01f, 0.02f, 0.03f, 1.0f);  // told apart from every other colour
    Frame();
    Frame();
    EXPECT_EQ(fills(ImGui::GetColorU32(ImGuiCol_WindowBg)), 0);
    EXPECT_EQ(fills(ImGui::GetColorU32(ImGuiCol_MenuBarBg)), 4);
    style.Colors[ImGuiCol_MenuBarBg].w = 0.5f;
    Frame();
    EXPECT_EQ(fills(ImGui::GetColorU32(ImGuiCol_WindowBg)), 4);
    style.Colors[ImGuiCol_MenuBarBg] = bar;
    application_menu_visible = visible;
}

TEST_F(GuiTest, ToastTableKeepsFourAndReplacesByKey) {
    for (const char* key : {"a", "b", "c", "d", "e"}) gui_notify(kNotifyInfo, nullptr, "T", key, key, kExpiryDefault);
    EXPECT_EQ(Keys(), (std::vector<std::string>{"b", "c", "d", "e"}));

    // Same key: replaced in place, its slide-in kept, its expiry renewed.
    uint64_t created = gui_notification(1).created, expires = gui_notification(1).expires;
    gui_test_now += 1000;
    gui_notify(kNotifySuccess, nullptr, "New title", nullptr, "c", kExpiryDefault);
    EXPECT_EQ(Keys(), (std::vector<std::string>{"b", "c", "d", "e"}));
    EXPECT_STREQ(gui_notification(1).title, "New title");
    EXPECT_EQ(gui_notification(1).created, created);
    EXPECT_EQ(gui_notification(1).expires, expires + 1000);

    // A toast already leaving is not revived: the call adds a new one at the end.
    gui_test_now = gui_notification(0).expires + 10;
    gui_notify(kNotifyInfo, nullptr, "T", nullptr, "b", kExpiryShort);
    EXPECT_EQ(Keys().back(), "b");
    EXPECT_EQ(gui_notification_count(), 4);

    // Without a key: the same title and message coalesce, another message does not.
    gui_notifications_clear();
    gui_notify(kNotifyInfo, nullptr, "Saved", "x", nullptr, kExpiryDefault);
    gui_notify(kNotifyInfo, nullptr, "Saved", "x", nullptr, kExpiryDefault);
    EXPECT_EQ(gui_notification_count(), 1);
    gui_notify(kNotifyInfo, nullptr, "Saved", "y", nullptr, kExpiryDefault);
    EXPECT_EQ(gui_notification_count(), 2);
}

TEST_F(GuiTest, ToastTextsAreCleanedAndCutAtCharacters) {
    gui_notify(kNotifyInfo, nullptr, "a\tb\nc", "one\ttwo\r\nthree", "k\n", kExpiryDefault);
    EXPECT_STREQ(gui_notification(0).title, "a b c");
    EXPECT_STREQ(gui_notification(0).message, "one two \nthree");
    EXPECT_STREQ(gui_notification(0).key, "k ");
    EXPECT_STREQ(gui_notification(0).icon, "\xee\xa2\x8e");  // the Info icon

    std::string long_title(300, 'x');
    gui_notify(kNotifyInfo, nullptr, long_title.c_str(), nullptr, "long", kExpiryDefault);
    EXPECT_EQ(std::strlen(gui_notification(1).title), 255u);
    // A four-byte character over byte 255 goes whole.
    std::string straddling = std::string(253, 'y') + "\xf0\x9f\x98\x80";
    gui_notify(kNotifyInfo, nullptr, straddling.c_str(), nullptr, "cut", kExpiryDefault);
    EXPECT_EQ(std::string(gui_notification(2).title), std::string(253, 'y'));
}

TEST_F(GuiTest, ToastTimesFollowKindExpiryAndSetting) {
    config_emulator.NotificationDuration = 3;
    config_emulator.ShowNotifications = false;
    struct Case {
        int kind, expiry;
        bool shown;
        uint64_t time;
    } cases[] = {
        {kNotifyInfo, kExpiryDefault, false, 0},      {kNotifySuccess, kExpiryDefault, false, 0},
        {kNotifyWarning, kExpiryDefault, true, 7000}, {kNotifyError, kExpiryDefault, true, 7000},
        {kNotifyWarning, kExpiryShort, true, 2000},   {kNotifyError, kExpiryBrief, true, 500},
    };
    for (const Case& c : cases) {
        gui_notifications_clear();
        gui_notify(c.kind, nullptr, "T", nullptr, nullptr, c.expiry);
        ASSERT_EQ(gui_notification_count(), c.shown ? 1 : 0) << c.kind << "/" << c.expiry;
        if (c.shown) {
            EXPECT_EQ(gui_notification(0).expires - gui_test_now, c.time) << c.kind << "/" << c.expiry;
        }
    }
    config_emulator.ShowNotifications = true;
    gui_notifications_clear();
    gui_notify(kNotifyInfo, nullptr, "T", nullptr, nullptr, kExpiryDefault);
    gui_notify(kNotifyInfo, nullptr, "L", nullptr, nullptr, kExpiryLong);
    EXPECT_EQ(gui_notification(0).expires - gui_test_now, 3000u);
    EXPECT_EQ(gui_notification(1).expires - gui_test_now, 7000u);
    // Gone 150 ms after the expiry, not before.
    gui_expire_notifications(gui_notification(0).expires + 149);
    EXPECT_EQ(gui_notification_count(), 2);
    gui_expire_notifications(gui_notification(0).expires + 150);
    EXPECT_EQ(gui_notification_count(), 1);
}

TEST_F(GuiTest, ASecondErrorWaitsForTheFirstToBeAcknowledged) {
    gui_show_error("first");
    Frame();
    ImGuiWindow* modal = Window("Error");
    ASSERT_NE(modal, nullptr);
    EXPECT_TRUE(modal->Active);
    gui_show_error("second");
    Frame();
    EXPECT_STREQ(gui_error_text(), "first");
    EXPECT_EQ(gui_error_queued(), 1);
    // "OK" is the last row of the modal.
    const ImGuiStyle& style = ImGui::GetStyle();
    Click(modal->Pos.x + style.WindowPadding.x + 20,
          modal->Pos.y + modal->Size.y - style.WindowPadding.y - ImGui::GetFrameHeight() / 2);
    Frame();
    EXPECT_STREQ(gui_error_text(), "second");
    EXPECT_EQ(gui_error_queued(), 0);
    EXPECT_TRUE(Window("Error")->Active);
}

TEST_F(GuiTest, JobsRunOneAtATimeAndTheDeferredLoadComesLast) {
    std::vector<std::string> order;
    emu_core->powered = 1;
    ASSERT_TRUE(gui_start_job(nullptr, [&] { order.push_back("done"); }));
    // Busy: refused, and its completion never runs.
    EXPECT_FALSE(gui_start_job(nullptr, [&] { order.push_back("second"); }));
    emu_defer_state_load(Path("missing.state").c_str(), 0);
    EXPECT_TRUE(order.empty());
    Frame();  // a job without work completes at the next frame
    EXPECT_EQ(order, std::vector<std::string>{"done"});
    EXPECT_FALSE(emu_job_busy());
    // The deferred load ran after the completion (and reported its failure).
    ASSERT_GE(gui_notification_count(), 1);
    EXPECT_STREQ(gui_notification(gui_notification_count() - 1).title, "Unable to load state");

    // Work runs on the loading thread and the completion on this one.
    bool worked = false, done = false;
    ASSERT_TRUE(gui_start_job([&] { worked = true; }, [&] { done = worked; }));
    ASSERT_TRUE(WaitForLoadingThread());
    emu_media_job_finish();
    Frame();
    EXPECT_TRUE(done);
    emu_core->powered = 0;
}

// Power changes wait for a background job: a machine being made must not be
// powered on or off under it.
TEST_F(GuiTest, PowerWaitsForTheBackgroundJob) {
    ASSERT_TRUE(gui_start_job(nullptr, nullptr));
    gui_action_power_on();
    EXPECT_FALSE(emu_core->powered);
    Frame();  // the job completes
    ASSERT_FALSE(emu_job_busy());
    gui_action_power_on();
    EXPECT_TRUE(emu_core->powered);
    ASSERT_TRUE(gui_start_job(nullptr, nullptr));
    gui_action_power_off();
    EXPECT_TRUE(emu_core->powered);
    Frame();
    gui_action_power_off();
    EXPECT_FALSE(emu_core->powered);
}

TEST_F(GuiTest, MediaJobsReportInTheErrorModal) {
    std::string missing = Path("no-such.iso");
    ASSERT_TRUE(gui_load_media(missing.c_str(), nullptr));
    ASSERT_TRUE(WaitForLoadingThread());
    Frame();
    EXPECT_EQ(std::string(gui_error_text()), "Error loading media:\n" + missing);

    // A floppy image on a machine without floppy drives.
    emu_core->pending_config.floppy_type_a = emu_core->pending_config.floppy_type_b = 0;
    std::string image = Path("disk.img");
    WriteWhole(image, std::string(1474560, '\0'));
    Frame();  // acknowledges nothing; the next report queues behind the first
    ASSERT_TRUE(gui_load_media(image.c_str(), nullptr));
    ASSERT_TRUE(WaitForLoadingThread());
    emu_media_job_finish();
    Frame();
    EXPECT_EQ(gui_error_queued(), 1);
}

// A folder that holds several game descriptors asks which game to open and
// is not attached as a hard disk.
TEST_F(GuiTest, FolderWithSeveralGamesAsksWhichToOpen) {
    const std::string folder = Path("games");
    std::filesystem::create_directories(folder);
    WriteWhole(folder + "/ZETA.KRVX", "{}");
    WriteWhole(folder + "/alpha.krvx", "{}");
    auto disks = [] {
        int n = 0;
        for (int p = 0; p < 4; ++p) {
            HardDiskSlotInfo info;
            n += emu_harddisk_get_info(p, &info) && info.present;
        }
        return n;
    };
    const int before = disks();
    const int errors = gui_error_queued();
    gui_game_menu_module().game_candidates.clear();
    ASSERT_TRUE(gui_load_media(folder.c_str(), nullptr));
    ASSERT_TRUE(WaitForLoadingThread());
    emu_media_job_finish();
    Frame();
    Frame();
    ASSERT_EQ(gui_game_menu_module().game_candidates.size(), 2u);
    EXPECT_EQ(gui_game_menu_module().game_candidates[0].path, folder + "/alpha.krvx");
    EXPECT_EQ(gui_game_menu_module().game_candidates[1].path, folder + "/ZETA.KRVX");
    EXPECT_FALSE(gui_menus_module().requests.choose_game);
    EXPECT_TRUE(gui_module().capture_popup_open);  // the popup is open
    EXPECT_EQ(disks(), before);
    EXPECT_EQ(gui_error_queued(), errors);
    gui_game_menu_module().game_candidates.clear();
    gui_module().capture_popup_open = false;
}

TEST_F(GuiTest, SaveDialogsCompleteTheirNames) {
    struct Case {
        GuiDialogKind kind;
        const char* chosen;
        int filter;
        const char* result;
    } cases[] = {
        {GuiDialogKind::kSaveFloppyAs, "/d/disk", 1, "/d/disk.img"},
        {GuiDialogKind::kSaveFloppyAs, "/d/disk", 0, "/d/disk.d77"},
        {GuiDialogKind::kSaveFloppyAs, "/d/disk.IMA", 1, "/d/disk.IMA"},
        {GuiDialogKind::kNewFloppy, "/d/new", 1, "/d/new.img"},
        {GuiDialogKind::kNewHardDisk, "/d/my.games/disk", 0, "/d/my.games/disk.hdd"},
        {GuiDialogKind::kNewHardDisk, "/d/disk.h1", 0, "/d/disk.h1"},
        {GuiDialogKind::kSaveHardDiskImage, "/d/x.IMG", 0, "/d/x.IMG"},
        {GuiDialogKind::kSaveHardDiskImage, "/d/x.vhd", 0, "/d/x.vhd.hdd"},
        {GuiDialogKind::kSaveState, "/d/s", 0, "/d/s.state"},
        {GuiDialogKind::kSaveState, "/d/s.STATE", 0, "/d/s.STATE"},
        {GuiDialogKind::kSaveScreenshot, "/d/shot", 0, "/d/shot.png"},
        {GuiDialogKind::kVideoRecording, "/d/rec", 0, "/d/rec.avi"},
        {GuiDialogKind::kLoadState, "/d/load.state3", 0, "/d/load.state3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gui_file_dialog_complete_path(c.kind, c.chosen, c.filter), c.result)
            << static_cast<int>(c.kind) << " " << c.chosen;
}

// Each dialog is shown with its own title, its type and its filters, as
// the kind gives them; every kind's title differs from the others'.
TEST_F(GuiTest, EachDialogKindHasItsTitleAndFilters) {
    static GuiDialogRequest seen;
    auto saved_show = gui_file_dialog_show;
    gui_file_dialog_show = [](const GuiDialogRequest& r) {
        seen = r;
        return true;
    };
    struct Case {
        GuiDialogKind kind;
        GuiDialogType type;
        const char* title;
        const char* pattern;   // the first filter's, null for none
        const char* pattern2;  // the second filter's, null for none
    } cases[] = {
        {GuiDialogKind::kCdRomImage, GuiDialogType::kOpenFile, "Insert CD-ROM Image", "cue;ins;chd;iso;gog;zip;m3u",
         nullptr},
        {GuiDialogKind::kSaveState, GuiDialogType::kSaveFile, "Save State As", "state", nullptr},
        {GuiDialogKind::kSaveStatesFolder, GuiDialogType::kFolder, "Choose the Save States Folder", nullptr, nullptr},
        {GuiDialogKind::kSaveFloppyAs, GuiDialogType::kSaveFile, "Save Floppy Image As", "d77;d88",
         "img;ima;vfd;flp;dsk"},
        {GuiDialogKind::kAttachHardDisk, GuiDialogType::kOpenFile, "Attach Hard Disk Image",
         "hdd;img;vhd;hdm;chd;h0;h1;h2;h3;zip", "*"},
        {GuiDialogKind::kOpenGame, GuiDialogType::kOpenFile, "Open Game", "krvx;zip;exe;com;bat", nullptr},
        {GuiDialogKind::kImportGlide, GuiDialogType::kOpenFile, "Import 3dfx Voodoo Driver", "zip;ovl;ov_", "*"},
        {GuiDialogKind::kVideoRecording, GuiDialogType::kSaveFile, "Start Video Recording As", "avi", nullptr},
        {GuiDialogKind::kTraceFolder, GuiDialogType::kFolder, "Choose the Trace Folder", nullptr, nullptr},
        {GuiDialogKind::kLoadProgramSymbols, GuiDialogType::kOpenFile, "Load Program Symbols", "map;sym;nm;txt",
         nullptr},
    };
    const char* const none[] = {nullptr};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        seen = GuiDialogRequest{};
        ASSERT_TRUE(gui_file_dialog_open_kind(c.kind));
        EXPECT_EQ(seen.kind, c.kind);
        EXPECT_EQ(seen.type, c.type);
        ASSERT_NE(seen.title, nullptr);
        EXPECT_STREQ(seen.title, c.title);
        EXPECT_STREQ(seen.filter_pattern, c.pattern);
        EXPECT_STREQ(seen.filter2_pattern, c.pattern2);
        gui_file_dialog_callback(gui_file_dialog_user_data(c.kind), none, 0);
        Frame();
    }
    // A kind that is a file and a folder dialog has a title for each.
    ASSERT_TRUE(gui_file_dialog_open_kind_at(GuiDialogKind::kOpenGame, GuiDialogType::kFolder, "/games"));
    EXPECT_STREQ(seen.title, "Open Game Folder");
    EXPECT_EQ(seen.filter_pattern, nullptr);
    EXPECT_EQ(seen.start, "/games");
    gui_file_dialog_callback(gui_file_dialog_user_data(GuiDialogKind::kOpenGame), none, 0);
    Frame();
    // No kind but the unused 18 goes without a title, and no two share one.
    std::set<std::string> titles;
    for (int n = 1; n <= 37; ++n) {
        if (n == 18) continue;
        std::set<std::string> own;
        for (GuiDialogType type : {GuiDialogType::kOpenFile, GuiDialogType::kSaveFile, GuiDialogType::kFolder})
            own.insert(gui_file_dialog_title(static_cast<GuiDialogKind>(n), type));
        EXPECT_EQ(own.count(""), 0u) << "kind " << n << " has no title";
        for (const std::string& title : own)
            EXPECT_TRUE(titles.insert(title).second) << "kind " << n << " shares the title " << title;
    }
    EXPECT_EQ(titles.size(), 37u);  // 36 kinds, one of them with two
    EXPECT_STREQ(gui_file_dialog_title(static_cast<GuiDialogKind>(18), GuiDialogType::kOpenFile), "");
    gui_file_dialog_show = saved_show;
}

TEST_F(GuiTest, DialogResultsReachTheMainThreadOnce) {
    static std::vector<GuiDialogKind> shown;
    shown.clear();
    auto saved_show = gui_file_dialog_show;
    gui_file_dialog_show = [](const GuiDialogRequest& r) {
        shown.push_back(r.kind);
        return true;
    };
    // A second dialog is refused while one is open.
    ASSERT_TRUE(gui_file_dialog_begin());
    EXPECT_FALSE(gui_file_dialog_begin());
    // Cancelled: nothing pending, the dialog is closed.
    const char* const cancelled[] = {nullptr};
    gui_file_dialog_callback(gui_file_dialog_user_data(GuiDialogKind::kLoadState), cancelled, 0);
    EXPECT_FALSE(gui_file_dialog_open());
    std::string before = config_file_dialogs.States;
    Frame();
    EXPECT_EQ(config_file_dialogs.States, before);

    // A chosen file: its folder is remembered with '/', then it is acted on.
    std::string folder = dir_ + "/shots";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(gui_file_dialog_begin());
    std::string chosen = folder + "/a";
    const char* const files[] = {chosen.c_str(), nullptr};
    gui_file_dialog_callback(gui_file_dialog_user_data(GuiDialogKind::kSaveScreenshot), files, 0);
    Frame();
    EXPECT_EQ(config_file_dialogs.Screenshots, folder + "/");
    // A chosen folder of a kind with a slot is kept whole, with '/'.
    ASSERT_TRUE(gui_file_dialog_begin());
    const char* const folders[] = {folder.c_str(), nullptr};
    gui_file_dialog_callback(gui_file_dialog_user_data(GuiDialogKind::kAttachHardDiskFolder), folders, 0);
    Frame();
    EXPECT_EQ(config_file_dialogs.HardDisks, folder + "/");

    // Exclusive full screen is left for the dialog and restored after it.
    config_emulator.FullScreen = true;
    config_emulator.FullScreenMode = 1;
    ASSERT_TRUE(gui_file_dialog_begin());
    EXPECT_FALSE(config_emulator.FullScreen);
    gui_file_dialog_callback(gui_file_dialog_user_data(GuiDialogKind::kLoadState), cancelled, 0);
    Frame();
    EXPECT_TRUE(config_emulator.FullScreen);
    config_emulator.FullScreen = false;
    config_emulator.FullScreenMode = 0;

    // The popup pass: a request while a dialog is open is dropped, the
    // hotkey's latched CD request with it.
    ASSERT_TRUE(gui_file_dialog_begin());
    gui_menus_module().requests.cd_image_hotkey = true;
    Frame();
    EXPECT_FALSE(gui_menus_module().requests.cd_image_hotkey);
    EXPECT_TRUE(shown.empty());
    gui_file_dialog_callback(gui_file_dialog_user_data(GuiDialogKind::kCdRomImage), cancelled, 0);
    Frame();
    gui_menus_module().requests.cd_image_hotkey = true;
    Frame();
    EXPECT_EQ(shown, std::vector<GuiDialogKind>{GuiDialogKind::kCdRomImage});
    gui_file_dialog_callback(gui_file_dialog_user_data(GuiDialogKind::kCdRomImage), cancelled, 0);
    Frame();
    gui_file_dialog_show = saved_show;
}

// Cancel in zenity answers with one empty path; SDL's failure answers with no
// list at all. Neither may act on a path; a failure says what to install.
TEST_F(GuiTest, CancelledDialogsDoNothingAndFailedOnesSayWhy) {
    const char* const empty_path[] = {"", nullptr};
    const char* const no_path[] = {nullptr};
    config_emulator.SaveStatesPath = "/kept/states";
    for (const char* const* cancel : {empty_path, no_path}) {
        for (GuiDialogKind kind :
             {GuiDialogKind::kSaveStatesFolder, GuiDialogKind::kInsertFloppy, GuiDialogKind::kOpenGame}) {
            ASSERT_TRUE(gui_file_dialog_begin());
            gui_file_dialog_callback(gui_file_dialog_user_data(kind), cancel, 0);
            for (int i = 0; i < 3; ++i) Frame();
            EXPECT_FALSE(gui_file_dialog_open());
            EXPECT_EQ(config_emulator.SaveStatesPath, "/kept/states") << static_cast<int>(kind);
            EXPECT_FALSE(gui_error_pending()) << static_cast<int>(kind) << ": " << gui_error_text();
            EXPECT_EQ(gui_notification_count(), 0) << static_cast<int>(kind);
        }
    }

    struct Case {
        const char* sdl_error;
        const char* title;
        const char* in_message;
    } cases[] = {
        {"File dialog driver unsupported (supported values for SDL_HINT_FILE_DIALOG_DRIVER are 'zenity' and "
         "'portal')",
         "No file dialog: install zenity", "sudo apt install zenity"},
        {"", "No file dialog: install zenity", "xdg-desktop-portal"},
        {"Could not run zenity: exit code 5", "The file dialog failed", "exit code 5"},
    };
    for (const Case& c : cases) {
        gui_notifications_clear();
        ASSERT_TRUE(gui_file_dialog_begin());
        SDL_SetError("%s", c.sdl_error);
        gui_file_dialog_callback(gui_file_dialog_user_data(GuiDialogKind::kInsertFloppy), nullptr, -1);
        EXPECT_FALSE(gui_file_dialog_open());
        Frame();
        ASSERT_EQ(gui_notification_count(), 1) << c.sdl_error;
        EXPECT_EQ(gui_notification(0).kind, kNotifyError);
        EXPECT_STREQ(gui_notification(0).title, c.title);
        EXPECT_NE(std::string(gui_notification(0).message).find(c.in_message), std::string::npos)
            << gui_notification(0).message;
        // Shown once, not again at the next frame.
        gui_notifications_clear();
        Frame();
        EXPECT_EQ(gui_notification_count(), 0);
        EXPECT_FALSE(gui_error_pending());
    }
}

TEST_F(GuiTest, ApplicationMenuStatesFollowBusyAndPower) {
    struct Case {
        bool busy, powered;
        bool power_on, power_off, reset, load_defaults;
    } cases[] = {
        {false, false, true, false, false, true},
        {true, false, false, false, false, false},
        {false, true, false, true, true, true},
        {true, true, false, false, true, false},
    };
    for (const Case& c : cases) {
        emu_core->powered = c.powered;
        if (c.busy) {
            ASSERT_TRUE(gui_start_job(nullptr, nullptr));
        }
        GuiAppMenuState s = gui_app_menu_state();
        EXPECT_EQ(s.power_on, c.power_on) << c.busy << c.powered;
        EXPECT_EQ(s.power_off, c.power_off) << c.busy << c.powered;
        EXPECT_EQ(s.reset, c.reset) << c.busy << c.powered;
        EXPECT_EQ(s.save, c.reset) << c.busy << c.powered;
        EXPECT_EQ(s.load_defaults, c.load_defaults) << c.busy << c.powered;
        // Nothing records: start enabled with a running machine, stop never.
        EXPECT_EQ(s.start_rec, c.reset);
        EXPECT_FALSE(s.stop_rec);
        EXPECT_TRUE(s.rec_options);
        if (c.busy) gui_finish_job();
    }
    emu_core->powered = 0;

    EXPECT_EQ(gui_rewind_memory_slider(100), 1);  // shows 128 MB
    EXPECT_EQ(gui_rewind_memory_slider(256), 2);
    EXPECT_EQ(gui_rewind_memory_slider(2048), 16);
    int color = -1;
    config_rewind.Enabled = false;
    EXPECT_EQ(gui_rewind_status(&color), "Disabled");
    EXPECT_EQ(color, kGuiError);
    config_rewind.Enabled = false;
}

TEST_F(GuiTest, RewindStatusShowsWhatTheBufferHolds) {
    const ConfigRewind saved = config_rewind;
    config_rewind.Enabled = true;
    config_rewind.FramesPerSnapshot = 1;
    config_rewind.Memory = 1024;
    int color = -1;
    ASSERT_TRUE(emu_power_on());
    ASSERT_NE(rewind_base, nullptr);
    for (int i = 0; i < 40; ++i) emu_update();
    ASSERT_GT(rewind_module().count, 10u);
    const double seconds = rewind_snapshot_age(int(rewind_module().count) - 1);
    EXPECT_GT(seconds, 0.1);
    const int mb = int((rewind_memory_usage() + 524288) / 1048576);
    EXPECT_GT(mb, 0);
    char expected[96];
    std::snprintf(expected, sizeof expected, "%.1f s recorded, %d MB", seconds, mb);
    EXPECT_EQ(gui_rewind_status(&color), expected);
    EXPECT_EQ(color, kGuiSuccess);
    config_debug.Debug = true;
    std::snprintf(expected, sizeof expected, "%.1f s recorded frame by frame, %d MB", seconds, mb);
    EXPECT_EQ(gui_rewind_status(&color), expected);
    config_debug.Debug = false;

    // Snapshots too large for the budget: the amount it would take, as an error.
    rewind_free_all();
    rewind_needed_mb = 384;
    EXPECT_EQ(gui_rewind_status(&color), "Needs 384 MB of memory");
    EXPECT_EQ(color, kGuiError);
    config_rewind = saved;
    rewind_reset();
}

// The Rewind submenu drawn in a window of its own: each slider has its
// tooltip, and switching rewind off forgets its history at once.
TEST_F(GuiTest, RewindMenuSlidersExplainThemselvesAndTheSwitchResets) {
    const ConfigRewind saved = config_rewind;
    auto draw = [] {
        gui_test_now += 16;
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(100, 100));
        ImGui::SetNextWindowSize(ImVec2(420, 260));
        ImGui::Begin("Rewind Menu");
        gui_menu_rewind();
        ImGui::End();
        ImGui::Render();
    };
    auto hover = [&](const char* label) {
        ImGuiWindow* w = Window("Rewind Menu");
        if (w == nullptr) return false;
        const ImGuiID id = ImHashStr(label, 0, w->ID);
        for (float y = w->Pos.y + 2; y < w->Pos.y + w->Size.y; y += 3) {
            for (float x = w->Pos.x + 10; x < w->Pos.x + 200; x += 40) {
                ImGui::GetIO().AddMousePosEvent(x, y);
                draw();
                if (ImGui::GetCurrentContext()->HoveredId == id) return true;
            }
        }
        return false;
    };
    draw();
    for (const char* slider : {"Speed", "Rate", "Memory"}) {
        SCOPED_TRACE(slider);
        ASSERT_TRUE(hover(slider));
        draw();
        ImGuiWindow* tip = Window("##Tooltip_00");
        EXPECT_TRUE(tip && tip->Active);
    }

    config_rewind.Enabled = true;
    config_rewind.FramesPerSnapshot = 1;
    ASSERT_TRUE(emu_power_on());
    for (int i = 0; i < 5; ++i) emu_update();
    ASSERT_NE(rewind_base, nullptr);
    ASSERT_TRUE(hover("Enabled"));
    ImGui::GetIO().AddMouseButtonEvent(0, true);
    draw();
    ImGui::GetIO().AddMouseButtonEvent(0, false);
    draw();
    EXPECT_FALSE(config_rewind.Enabled);
    EXPECT_EQ(rewind_base, nullptr) << "no frame needed to forget the history";
    config_rewind = saved;
    rewind_reset();
}

TEST_F(GuiTest, HotkeyActions) {
    // Rewind with nothing to rewind: no toast, press or release.
    gui_hotkey_action(kHotkeyRewind, true);
    gui_hotkey_action(kHotkeyRewind, false);
    EXPECT_EQ(gui_notification_count(), 0);
    // Debug rows do nothing outside debug mode.
    config_debug.Debug = false;
    emu_core->powered = 1;
    uint8_t paused = emu_core->paused;
    gui_hotkey_action(kHotkeyDebugBreak, true);
    EXPECT_EQ(emu_core->paused, paused);
    // Game focus in a window: on, then off again.
    input_capture_set_mode(0);
    gui_hotkey_action(kHotkeyGameFocus, true);
    EXPECT_EQ(input_capture_mode, 2);
    gui_hotkey_action(kHotkeyMouseCapture, true);  // mouse capture does nothing in game focus
    EXPECT_EQ(input_capture_mode, 2);
    gui_hotkey_action(kHotkeyGameFocus, true);
    EXPECT_EQ(input_capture_mode, 0);
    // Turbo and Mute replace their own toasts.
    gui_notifications_clear();
    gui_hotkey_action(kHotkeyTurbo, true);
    gui_hotkey_action(kHotkeyTurbo, true);
    gui_hotkey_action(kHotkeyMute, true);
    gui_hotkey_action(kHotkeyMute, true);
    EXPECT_EQ(Keys(), (std::vector<std::string>{"turbo", "mute"}));
    EXPECT_STREQ(gui_notification(1).title, "Audio muted");
    EXPECT_STREQ(gui_notification(1).icon, "\xee\x81\x8f");
    // Slot selection.
    gui_hotkey_action(kHotkeySelectSlot3, true);
    EXPECT_EQ(config_emulator.SaveSlot, 2);
    EXPECT_STREQ(gui_notification(gui_notification_count() - 1).title, "Save slot 3 selected");
    // OpenROM latches the CD dialog's request unless a job is busy.
    gui_menus_module().requests.cd_image_hotkey = false;
    ASSERT_TRUE(gui_start_job(nullptr, nullptr));
    gui_hotkey_action(kHotkeyOpenRom, true);
    EXPECT_FALSE(gui_menus_module().requests.cd_image_hotkey);
    gui_finish_job();
    gui_hotkey_action(kHotkeyOpenRom, true);
    EXPECT_TRUE(gui_menus_module().requests.cd_image_hotkey);
    gui_menus_module().requests.cd_image_hotkey = false;
    emu_core->powered = 0;
}

TEST_F(GuiTest, SlotTextsAndBuildInfo) {
    SlotInfo saved = emu_slot_infos[1];
    SaveStateTrailer& t = emu_slot_infos[1].trailer;
    std::memset(&t, 0, sizeof t);
    EXPECT_EQ(gui_save_slot_text(1), "Slot 2 is empty");
    t.magic = kStateMagic;
    std::strcpy(t.media_name, "GAME.IMG");
    std::strcpy(t.emulator_version, "9.9.9");
    t.time = 0;
    struct Case {
        uint32_t version;
        const char* first_line;
    } cases[] = {
        {kStateVersion + 1, "This savestate is from a newer version and will not work"},
        {1, "This savestate is from an older version and will not work"},
        {kStateVersion, "GAME.IMG"},
    };
    for (const Case& c : cases) {
        t.version = c.version;
        std::string text = gui_save_slot_text(1);
        EXPECT_EQ(text.substr(0, text.find('\n')), c.first_line) << c.version;
        EXPECT_NE(text.find("GAME.IMG"), std::string::npos);
        EXPECT_EQ(text.find("Use Korvane - 9.9.9") != std::string::npos, c.version != kStateVersion);
    }
    emu_slot_infos[1] = saved;

    std::string info = gui_build_info();
    EXPECT_EQ(info.rfind("Build: ", 0), 0u);
    EXPECT_NE(info.find("Linux 64 bit build"), std::string::npos);
    EXPECT_NE(info.find("Dear ImGui 1.92.2b"), std::string::npos);
    EXPECT_EQ(info.find("ImPlot"), std::string::npos);
    // A very long settings path: the text stops at 4095 bytes.
    char saved_path[sizeof config_ini_path];
    std::memcpy(saved_path, config_ini_path, sizeof saved_path);
    std::memset(config_ini_path, 'p', 4000);
    config_ini_path[4000] = 0;
    EXPECT_EQ(std::strlen(gui_build_info()), 4095u);
    std::memcpy(config_ini_path, saved_path, sizeof saved_path);
}

TEST_F(GuiTest, StatusRowIsEmptyWhenNothingRuns) {
    GuiStatusItem items[5];
    EXPECT_EQ(gui_status_items(items), 0);
}

// Recordings lead the status row with their dots, before any server; while
// a video records, its start item greys, its stop item lights and the
// Fullscreen hotkey leaves the window as it is. A bar too narrow for the row
// draws none of it rather than over the menus.
TEST_F(GuiTest, RecordingsLeadTheStatusRowAndANarrowBarHasNone) {
    const bool visible = application_menu_visible;
    application_menu_visible = true;
    ASSERT_TRUE(emu_power_on());
    ASSERT_TRUE(video_recorder_start(Path("rec.avi"), 64, 48, 60.0, kVideoPng));
    ASSERT_TRUE(emu_start_vgm_recording(Path("music.vgm").c_str()));
    GuiStatusItem items[5];
    ASSERT_EQ(gui_status_items(items), 2);
    EXPECT_EQ(items[0].text, "REC VIDEO");
    EXPECT_EQ(items[1].text, "REC VGM");
    for (const GuiStatusItem& item : {items[0], items[1]}) {
        EXPECT_EQ(item.color, kGuiError) << item.text;
        EXPECT_TRUE(item.dot) << item.text;
    }
    GuiAppMenuState state = gui_app_menu_state();
    EXPECT_FALSE(state.start_rec);
    EXPECT_TRUE(state.stop_rec);
    EXPECT_FALSE(state.rec_options);
    config_emulator.FullScreen = false;
    gui_hotkey_action(kHotkeyFullscreen, true);
    EXPECT_FALSE(config_emulator.FullScreen);

    // The row's red text and dots, counted in the bar's vertices.
    auto red_vertices = [] {
        ImGuiWindow* bar = ImGui::FindWindowByName("##MainMenuBar");
        if (!bar) return -1;
        const ImU32 red = ImGui::GetColorU32(gui_palette_color(kGuiError));
        int n = 0;
        for (const ImDrawVert& v : bar->DrawList->VtxBuffer) n += v.col == red;
        return n;
    };
    Frame();
    Frame();
    EXPECT_GT(red_vertices(), 0);
    ImGui::GetIO().DisplaySize = ImVec2(220, 720);
    Frame();
    Frame();
    EXPECT_EQ(red_vertices(), 0);
    ImGui::GetIO().DisplaySize = ImVec2(1280, 720);

    EXPECT_TRUE(emu_stop_vgm_recording());
    EXPECT_TRUE(video_recorder_stop());
    EXPECT_EQ(gui_status_items(items), 0);
    gui_hotkey_action(kHotkeyFullscreen, true);
    EXPECT_TRUE(config_emulator.FullScreen);
    gui_hotkey_action(kHotkeyFullscreen, true);
    EXPECT_FALSE(config_emulator.FullScreen);
    emu_power_off();
    application_menu_visible = visible;
}

TEST_F(GuiTest, ScreenLayout) {
    struct Case {
        const char* what;
        int scale, aspect;
        int sw, sh, dw, dh;
        float area_w, area_h;
        int zoom;
        float width, height;
    } cases[] = {
        {"automatic, integer zoom", 0, 0, 640, 400, 640, 400, 1920, 1050, 2, 1280, 800},
        {"automatic in a small window is 1, never 0", 0, 0, 640, 400, 640, 400, 300, 200, 1, 640, 400},
        {"a screen of another shape takes the display size", 0, 0, 640, 400, 640, 480, 1920, 1050, 2, 1280, 960},
        {"4:3 widens 640x400", 0, 1, 640, 400, 640, 400, 600, 450, 1, 533, 400},
        {"manual", 1, 0, 320, 200, 320, 200, 1920, 1050, 1, 320, 200},
        {"fit height", 2, 1, 640, 400, 640, 400, 1000, 600, 1, 800, 600},
        {"fill keeps the whole area even at 4:3", 3, 1, 640, 400, 640, 400, 1000, 600, 1, 1000, 600},
        {"an unknown scale mode acts as automatic", 7, 0, 640, 400, 640, 400, 1920, 1050, 2, 1280, 800},
        {"a negative one too", -2, 0, 640, 400, 640, 400, 1920, 1050, 2, 1280, 800},
        // The window's first size: a 400-line text screen at twice its
        // height, a 320x200 game at four times, both as wide as the window.
        {"default window, 640x400 at 4:3", 0, 1, 640, 400, 640, 400, 1066, 800, 2, 1066, 800},
        {"default window, 320x200 at 4:3", 0, 1, 320, 200, 320, 200, 1066, 800, 4, 1066, 800},
        {"a pixel less is one zoom less", 0, 1, 320, 200, 320, 200, 1065, 800, 3, 801, 600},
    };
    for (const Case& c : cases) {
        config_video.Scale = c.scale;
        config_video.AspectRatio = c.aspect;
        config_video.ScaleManual = 1;
        GuiOutputLayout l = gui_output_layout(c.sw, c.sh, c.dw, c.dh, c.area_w, c.area_h, 1, 1, false);
        EXPECT_EQ(l.zoom, c.zoom) << c.what;
        EXPECT_FLOAT_EQ(l.width, c.width) << c.what;
        EXPECT_FLOAT_EQ(l.height, c.height) << c.what;
    }
    config_video.Scale = 0;
    config_video.AspectRatio = 1;
}

TEST_F(GuiTest, LoadDefaultSettings) {
    // Refused while a job runs: nothing changes.
    config_emulator.Theme = 0;
    ASSERT_TRUE(gui_start_job(nullptr, nullptr));
    EXPECT_FALSE(gui_load_default_settings());
    EXPECT_EQ(config_emulator.Theme, 0);
    gui_finish_job();
    ASSERT_TRUE(gui_load_default_settings());
    EXPECT_EQ(config_emulator.Theme, 1);
    EXPECT_FALSE(emu_core->powered);
    EXPECT_STREQ(gui_notification(gui_notification_count() - 1).title, "Default settings restored");
    // The dark theme's menu bar colour is in place again.
    ImVec4 bar = ImGui::GetStyle().Colors[ImGuiCol_MenuBarBg];
    EXPECT_NEAR(bar.x * 255, 30, 0.01);

    // The open media's debug settings are saved before it goes.
    char saved_debug_path[sizeof config_default_debug_path];
    std::memcpy(saved_debug_path, config_default_debug_path, sizeof saved_debug_path);
    std::snprintf(config_default_debug_path, sizeof config_default_debug_path, "%s", Path("Debug/").c_str());
    Media& media = *CoreDevices(emu_core).media;
    media.loaded = true;
    media.file_name = "GAME.CUE";
    media.crc = 0x1A2B3C4D;
    config_debug.AutoDebugSettings = true;
    ASSERT_TRUE(gui_load_default_settings());
    EXPECT_TRUE(std::filesystem::exists(Path("Debug/GAME_1A2B3C4D.krvxdebug")));
    media.loaded = false;
    media.file_name.clear();
    std::memcpy(config_default_debug_path, saved_debug_path, sizeof saved_debug_path);
}

// While the key mapper is open the screen window hands it the pointer in
// its own 640 x 400 pixels: a click on the picture of Space selects Space,
// and a press made outside the picture clicks nothing.
TEST_F(GuiTest, TheScreenWindowFeedsTheKeyMappersPointer) {
    ASSERT_TRUE(emu_power_on());
    emu_toggle_key_mapper();
    ASSERT_TRUE(emu_key_map_module().mapper.open);
    Frame();
    ImGuiWindow* screen = Window("Korvane");
    ASSERT_NE(screen, nullptr);
    int count = 0;
    const KeyboardMapper::LayoutKey* layout = KeyboardMapper::Layout(&count);
    const KeyboardMapper::LayoutKey* space = nullptr;
    for (int i = 0; i < count; ++i)
        if (layout[i].pc_key == 57) space = &layout[i];
    ASSERT_NE(space, nullptr);
    int x0, y0, x1, y1;
    KeyboardMapper::KeyRect(*space, &x0, &y0, &x1, &y1);
    auto at = [&](float mx, float my) {
        return ImVec2(screen->Pos.x + mx * screen->Size.x / KeyboardMapper::kWidth,
                      screen->Pos.y + my * screen->Size.y / KeyboardMapper::kHeight);
    };
    // The picture is scaled (640 by 400 shown as 640 by 480) and the GUI
    // takes the pointer in whole pixels: the mapper's pixel is the one under
    // the whole pixel clicked.
    const ImVec2 mid = at((x0 + x1) / 2.0f, (y0 + y1) / 2.0f);
    const ImVec2 centre(std::floor(mid.x), std::floor(mid.y));
    Click(centre.x, centre.y);
    EXPECT_EQ(emu_key_map_module().mapper.selected_pc_key, 57);
    EXPECT_EQ(emu_key_map_module().mapper.pointer_x,
              int(std::floor((centre.x - screen->Pos.x) * KeyboardMapper::kWidth / screen->Size.x)));
    EXPECT_EQ(emu_key_map_module().mapper.pointer_y,
              int(std::floor((centre.y - screen->Pos.y) * KeyboardMapper::kHeight / screen->Size.y)));
    EXPECT_NEAR(emu_key_map_module().mapper.pointer_y, (y0 + y1) / 2, 1);

    // Pressed outside the picture, then moved over Space and let go: no click.
    ImGuiIO& io = ImGui::GetIO();
    io.AddMousePosEvent(screen->Pos.x - 5, screen->Pos.y - 5);
    Frame();
    io.AddMouseButtonEvent(0, true);
    Frame();
    io.AddMousePosEvent(centre.x, centre.y);
    Frame();
    io.AddMouseButtonEvent(0, false);
    Frame();
    EXPECT_EQ(emu_key_map_module().mapper.selected_pc_key, 57);
    emu_toggle_key_mapper();
}
