#pragma once
// The desktop GUI, drawn with Dear ImGui once per displayed frame: the
// emulated screen below the main menu bar, the menus, popups and file
// dialogs, the toasts and the busy modal of the one background job.

#include "front/notify.h"
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

union SDL_Event;
struct ImFont;

bool gui_init();
void gui_destroy();
// The GUI library's platform and renderer backends for the window and its context.
bool gui_backend_init();
void gui_backend_shutdown();
// Hands one SDL event to the GUI library.
void gui_backend_event(const SDL_Event& event);
// Builds the GUI of one frame (new frame, menus, screen, popups, toasts).
void gui_render_frame();
// Draws the frame's GUI over what the renderer has drawn.
void gui_draw();
void gui_apply_settings();
void gui_apply_style();

// What the shell asks before it routes input.
bool gui_screen_focused();
bool gui_screen_hovered();
// The pointer over the screen window, in window pixels from the image's
// top-left corner of a width x height image, handed to the open key mapper
// in its own 640 x 400 pixels; buttons (bit 0 left, bit 1 right) count only
// over the image.
void gui_mapper_pointer(float x, float y, float width, float height, bool over, uint8_t buttons);
bool gui_screen_active();
uint32_t gui_screen_window_id();
bool gui_menu_open();
bool gui_modal_open();
int gui_popup_count();
bool gui_file_dialog_open();
bool gui_wants_keyboard();
// A GUI window with a title bar was drawn in the last frame.
bool gui_titled_window_open();
// As above, leaving out the debugger layout's window around the picture: a
// window that shows more than the picture is open.
bool gui_window_besides_picture_open();
// The pointer the GUI shows from its next frame on: hidden, or its own choice
// (the arrow unless a widget asked for another). False without a GUI.
bool gui_request_pointer(bool hidden);

// Module state read by the shell and the renderer.
extern bool gui_owns_input;
// The window's layout and fonts as the last frame left them.
struct GuiModule {
    bool capture_popup_open = false;
    bool output_focused = false;
    bool output_hovered = false;
    bool output_item_hot = false;
    uint32_t output_platform_window = 0;
    bool menu_bar_visible = true;
    int menu_bar_height = 0;
    int output_pixel_w = 1;
    int output_pixel_h = 1;
    ImFont* ui_font = nullptr;
    ImFont* debugger_font = nullptr;
};
GuiModule& gui_module();

// Theme palette: the dark value with Emulator.Theme 1, the light one with 0.
enum GuiColor {
    kGuiAccent,
    kGuiSuccess,
    kGuiWarning,
    kGuiError,
    kGuiGameChange,
    kGuiGameDescriptor,
    kGuiGameDatabase,
    kGuiHighlight,
    kGuiMuted,
    kGuiColorCount
};
// RGBA 0-255 of a palette entry in the current theme.
void gui_palette(int entry, uint8_t rgba[4]);
// The same entry as an ImGui colour.
struct ImVec4;
ImVec4 gui_palette_color(int entry);

// The drive overlay: the counters the storage devices keep (changed on each
// access and each write), sampled once a drawn frame; an indicator lights
// for 50 ms after an access and keeps its place for 300 ms.
struct GuiDriveCounters {
    uint32_t floppy_access[2] = {};
    uint32_t floppy_write[2] = {};
    uint32_t hd_access = 0;
    uint32_t hd_write = 0;
    uint32_t cd_read = 0;
    bool cd_present = false;
    bool cd_busy = false;  // a disc is in and the drive works on it
};
struct GuiDriveIndicator {
    uint64_t active_until = 0, write_until = 0, visible_until = 0;
    bool shown = false;
    float offset = 0;
};
GuiDriveCounters gui_read_drive_counters();
void gui_update_drive_activity_with(const GuiDriveCounters& counters, uint64_t now, bool reset);
void gui_update_drive_activity(uint64_t now, bool reset);
// Indicator 0 floppy drive 1, 1 floppy drive 2, 2 hard disks, 3 CD-ROM.
GuiDriveIndicator gui_drive_indicator(int index);
struct ImDrawList;
void gui_draw_drive_activity(ImDrawList* dl, float x0, float y0, float x1, float y1);
// The toasts, drawn over the emulated screen's rectangle.
void gui_draw_notifications(ImDrawList* dl, float x0, float y0, float x1, float y1);

// The "Error" modal: at most 4095 bytes; a report that arrives while the
// modal shows another waits and opens after it.
void gui_show_error(const char* text);
const char* gui_error_text();
bool gui_error_pending();
int gui_error_queued();

void gui_select_save_slot(int slot);

// The job runner and the media loads belong to the front
// (front/media_jobs.h); these are the GUI's names for them, the same calls.
// The GUI's hooks (its error modal, the game chooser, the floppy request)
// are installed with gui_install_front_hooks() at start-up.
void gui_install_front_hooks();
struct GameLaunchRequest;
bool gui_start_job(std::function<void()> work, std::function<void()> done);
bool gui_start_game_job(const GameLaunchRequest& request, int target, int program);
bool gui_finish_job();
void gui_apply_deferred_state_load();
void gui_draw_loading_popup();
void gui_media_job_work();
void gui_media_job_done();
bool gui_load_media(const char* path, const char* symbol_path);
bool gui_load_cdrom(const char* path, const char* symbol_path);
bool gui_load_physical_cdrom(const char* path);
bool gui_insert_recent_cdrom(int index);
void gui_load_media_symbols(const char* media_path, const char* symbol_path);

// The file dialogs. A kind decides a dialog's title, filters, first folder,
// the extension a saved name gets and what is done with the chosen path;
// its number is the dialog's user data (18 is not used).
enum class GuiDialogKind : int {
    kNone = 0,
    kCdRomImage = 1,
    kLoadState = 2,
    kSaveState = 3,
    kSaveStatesFolder = 4,
    kSaveFilesFolder = 5,
    kMt32RomsFolder = 6,
    kSoundBank = 7,
    kInsertFloppy = 8,
    kSaveFloppyAs = 9,
    kNewFloppy = 10,
    kAttachHardDisk = 11,
    kAttachHardDiskFolder = 12,
    kDefaultDiskImage = 13,
    kOpenGame = 14,
    kSaveDescriptor = 15,
    kImportMsDos = 16,
    kImportUltraSound = 17,
    kImportGlide = 19,
    kNewHardDisk = 20,
    kSaveHardDiskImage = 21,
    kScreenshotsFolder = 22,
    kRecordingsFolder = 23,
    kSaveScreenshot = 24,
    kVgmRecording = 25,
    kVideoRecording = 26,
    kSaveMemoryDump = 27,
    kLoadMemoryDump = 28,
    kSaveDebugSettings = 29,
    kLoadDebugSettings = 30,
    kLoadSymbols = 31,
    kSaveTraceLog = 32,
    kTraceFolder = 33,
    kSaveDisassembly = 34,
    kSaveDisassemblyView = 35,
    kSaveProgramConsole = 36,
    kLoadProgramSymbols = 37,
};
enum class GuiDialogType : int { kOpenFile, kSaveFile, kFolder };

bool gui_file_dialog_begin();
// Opens the dialog of a kind with its filters and folder; false while
// another dialog is open.
bool gui_file_dialog_open_kind(GuiDialogKind kind);
// SDL's completion callback; `userdata` is the kind's number.
void gui_file_dialog_callback(void* userdata, const char* const* filelist, int filter);
void* gui_file_dialog_user_data(GuiDialogKind kind);
void gui_file_dialog_poll();
std::string gui_file_dialog_default_folder(GuiDialogKind kind);
// The path a save dialog of `kind` writes to, its extension completed.
std::string gui_file_dialog_complete_path(GuiDialogKind kind, const std::string& path, int filter);
// The title the system's dialog of a kind carries (a kind that is both a
// file and a folder dialog has one for each); empty for no kind.
const char* gui_file_dialog_title(GuiDialogKind kind, GuiDialogType type);
// The notice for a dialog SDL could not show, from SDL's error text.
void gui_file_dialog_failure_notice(const std::string& reason, std::string& title, std::string& message);
// The kind of the last file dialog shown.
struct GuiDialogsModule {
    // Test view: the last dialog the GUI asked the system for.
    GuiDialogKind file_dialog_last_kind = GuiDialogKind::kNone;
};
GuiDialogsModule& gui_dialogs_module();
// The shell's dialog opener (tests replace it; the default shows SDL's).
struct GuiDialogRequest {
    GuiDialogKind kind = GuiDialogKind::kNone;
    GuiDialogType type = GuiDialogType::kOpenFile;
    const char* filter_name = nullptr;
    const char* filter_pattern = nullptr;
    std::string start;
    const char* filter2_name = nullptr;  // a second filter, when the kind has one
    const char* filter2_pattern = nullptr;
    const char* title = nullptr;
};
extern bool (*gui_file_dialog_show)(const GuiDialogRequest& request);
// A save dialog of `kind` suggesting `name` in the kind's folder.
bool gui_file_dialog_open_kind_named(GuiDialogKind kind, const std::string& name);
// The kind's dialog of that type (a kind may be a file and a folder dialog)
// starting at `start` (empty: the system's choice).
bool gui_file_dialog_open_kind_at(GuiDialogKind kind, GuiDialogType type, const std::string& start);

// A slider with its text ("Brightness = %d" of the value) to the left of the
// bar, where the grab never passes over it; `label_width` 0 sizes the text's
// column by the range's longest text. Returns true when the value changed.
bool gui_slider_int(const char* id, int* value, int lo, int hi, const char* format, int flags = 0,
                    float label_width = 0);
bool gui_slider_float(const char* id, float* value, float lo, float hi, const char* format, int flags = 0,
                      float label_width = 0);
// Test view: the text's and the bar's rectangles of the last slider drawn.
struct GuiSliderView {
    float label[4];  // x0, y0, x1, y1
    float frame[4];
};
GuiSliderView& gui_slider_view();

// Popup requests raised by the menus and hotkeys.
struct GuiRequests {
    bool cd_image, state_load, state_save, screenshot_save, vgm_save, video_save, states_folder, savefiles_folder,
        mt32_folder, soundbank, screenshots_folder, recordings_folder, physical_cd, about, load_defaults;
    bool cd_image_hotkey, choose_game, save_descriptor, last_report, outside_paths;  // latched
};
// What the menus asked for this frame.
struct GuiMenusModule {
    GuiRequests requests;
};
GuiMenusModule& gui_menus_module();
void gui_draw_popups();
void gui_main_menu();
void gui_menu_app();
void gui_menu_rewind();
void gui_menu_status();
// Width of a combo that fits the widest of `labels` (and `extra`): the text
// rounded up to whole pixels, the frame padding on both sides and the arrow.
float gui_menu_width(const char* const* labels, int count, const char* extra = nullptr);
void gui_menu_emulator();
void gui_menu_audio();
void gui_menu_video();
void gui_menu_debug();
// The Network menu and its "Network Card" dialog. The pieces tests reach:
// the field buffers (loaded once per run from the settings), the status
// line and its colour (kGuiNetwork*), the machines table's rows, this
// computer's addresses from an interface list, a recent host picked, the
// start (1 host, 2 join: false when it did not start, or when the card
// dialog was asked for first) and the dialog's two buttons.
enum GuiNetworkColor { kGuiNetworkViolet, kGuiNetworkRed, kGuiNetworkBlue, kGuiNetworkPlain };
struct GuiNetworkMachineRow {
    int number = 0;
    std::string name;
    std::string ping;
    bool self = false;
};
class NetSession;
struct ImVec4;
struct ifaddrs;
void gui_menu_network();
void gui_network_add_card_popup();
void gui_network_load_buffers(bool force);
const char* gui_network_join_address_text();
int gui_network_pending_action();
ImVec4 gui_network_color(int which);
bool gui_network_machine_has_card();
bool gui_network_needs_card();
std::string gui_network_status(const NetSession& session, bool has_card, int* color);
std::vector<GuiNetworkMachineRow> gui_network_machine_rows(const NetSession& session);
std::vector<std::string> gui_network_address_texts(const ifaddrs* list, int port);
std::vector<std::string> gui_network_own_address_texts();
void gui_network_pick_recent(const std::string& entry);
bool gui_network_start(int action);
bool gui_network_add_card_and_start();
void gui_network_cancel_card();
// The Debug menu's MCP items: 0 stopped, 1 standard input/output, 2 HTTP;
// the status line and its palette entry; starting over HTTP with the address
// field (emptied: 127.0.0.1) and port, false when nothing listens after it.
int gui_mcp_state();
std::string gui_mcp_status(int* color);
bool gui_mcp_start_http();
void gui_mcp_stop_http();
const char* gui_mcp_address_text();
void gui_set_mcp_address_text(const char* text);
// The Debug menu's GDB items: 0 stopped, 1 listening, 2 a debugger
// connected; the status line and its palette entry; starting on the GDBPort
// setting (a failure is notified) and stopping.
int gui_gdb_state();
std::string gui_gdb_status(int* color);
bool gui_gdb_start();
void gui_gdb_stop();
// A typed port as the port fields keep it (1..65535).
int gui_port_field_value(int typed);
void gui_select_debugger_font(int type, int size);
// The Video menu's pieces: the stored temperature (nearest 100 K) and gamma
// (x 100) of a slider value, the scale and full-screen mode in force, the
// sync mode choice, native resolution, and the CGA monitor with a game's own.
int gui_monitor_temperature_step(int value);
int gui_monitor_gamma_setting(float shown);
int gui_video_scale();
int gui_fullscreen_mode();
void gui_video_set_sync_mode(int mode);
void gui_video_toggle_native_resolution();
int gui_cga_output_value();
std::string gui_cga_output_game_default();
void gui_cga_output_pick(int value, bool game_default);
void gui_monitor_restore_defaults();
// The Audio menu's pieces: the buffer count shown and used (2..5), a source's
// volume in per cent and mute as in force, the game-default row's label.
int gui_audio_buffer_count();
int gui_volume_percent(int source);
bool gui_volume_muted(int source);
std::string gui_volume_game_default(int source);
void gui_set_volume_percent(int source, int percent);
void gui_toggle_volume_mute(int source);
void gui_toggle_mute_all();
void gui_stop_vgm_recording();
bool gui_vgm_start_enabled();
// The Directories widgets' tooltip line for an option (0 default, 1 next to
// the game, media or image, 2 custom).
std::string gui_folder_setting_help(int option, bool game_or_media, const char* default_path,
                                    const std::string& custom_path);
void gui_save_slot_info(int slot);
void gui_popup_about();
// The About box's line on the gamepad database, and its colour (GuiColor).
std::string gui_gamepad_database_line(int* color);
void gui_popup_load_defaults();
// The "Yes" of Load Default Settings; false when something stopped it.
bool gui_load_default_settings();

// The emulated screen's layout for one frame (pure: tests call it).
struct GuiOutputLayout {
    int zoom;
    float base_w, base_h;
    float width, height;  // image size in points
};
GuiOutputLayout gui_output_layout(int screen_w, int screen_h, int display_w, int display_h, float area_w, float area_h,
                                  float sx, float sy, bool debug);

// Status row items (texts and palette entries) for this frame.
struct GuiStatusItem {
    std::string text;
    int color;
    bool dot;
};
int gui_status_items(GuiStatusItem out[5]);

// The About box's build information, at most 4095 bytes.
const char* gui_build_info();
// Texts of a save slot's preview, one per line.
std::string gui_save_slot_text(int slot);
// The enabled state of the application menu's items (tests read it).
struct GuiAppMenuState {
    bool power_on, power_off, reset, pause, save_as, load_from, save, load, shot, start_rec, stop_rec, rec_options,
        load_defaults;
};
GuiAppMenuState gui_app_menu_state();
// The Rewind submenu's status line and the Memory slider's shown value.
std::string gui_rewind_status(int* color);
int gui_rewind_memory_slider(int memory_mb);

// Runs hotkey row `row`'s action, pressed or released.
void gui_hotkey_action(int row, bool pressed);
