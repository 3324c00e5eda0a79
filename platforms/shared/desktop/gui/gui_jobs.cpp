// The GUI's side of the front's job runner (the names the menus use for its
// calls, the hooks through which a job's outcome reaches the GUI) and the
// dialogs the layers below open through the GUI.
#include <utility>
#include <vector>

#include "debug/debug_servers.h"
#include "dos/game_launch.h"
#include "front/media_jobs.h"
#include "gui/gui.h"
#include "gui/menus/gui_drives.h"
#include "gui/menus/gui_game.h"

namespace {

void JobFinishing() { gui_module().capture_popup_open = false; }

void ChooseGame(std::vector<GameLaunchRequest>& candidates) {
    gui_game_menu_module().game_candidates = std::move(candidates);
    gui_menus_module().requests.choose_game = true;
}

// The debugger's settings file dialogs are two of the GUI's file dialog kinds.
bool OpenDebugDialog(DebugDialog dialog) {
    return gui_file_dialog_open_kind(dialog == DebugDialog::kSaveSettings ? GuiDialogKind::kSaveDebugSettings
                                                                          : GuiDialogKind::kLoadDebugSettings);
}

void InsertFloppies(const char* path, const char* symbol_path) { gui_floppy_request_insert_both(path, symbol_path); }

}  // namespace

void gui_install_front_hooks() {
    MediaJobHooks hooks;
    hooks.show_error = gui_show_error;
    hooks.job_finishing = JobFinishing;
    hooks.choose_game = ChooseGame;
    hooks.open_game = gui_open_game_request;
    hooks.insert_floppies = InsertFloppies;
    emu_install_media_job_hooks(hooks);
    debug_install_dialog_opener(OpenDebugDialog);
}

bool gui_start_job(std::function<void()> work, std::function<void()> done) {
    return emu_start_job(std::move(work), std::move(done));
}
bool gui_start_game_job(const GameLaunchRequest& request, int target, int program) {
    return emu_start_game_job(request, target, program);
}
bool gui_finish_job() { return emu_finish_job(); }
void gui_apply_deferred_state_load() { emu_apply_deferred_state_load(); }
void gui_media_job_work() { emu_media_job_work(); }
void gui_media_job_done() { emu_media_job_done(); }
bool gui_load_media(const char* path, const char* symbol_path) { return emu_load_media(path, symbol_path); }
bool gui_load_cdrom(const char* path, const char* symbol_path) { return emu_load_cdrom(path, symbol_path); }
bool gui_load_physical_cdrom(const char* path) { return emu_load_physical_cdrom(path); }
bool gui_insert_recent_cdrom(int index) { return emu_insert_recent_cdrom(index); }
void gui_load_media_symbols(const char* media_path, const char* symbol_path) {
    emu_load_media_symbols(media_path, symbol_path);
}
