// The operating system's file dialogs, shown asynchronously through SDL: the
// callback may run on another thread and hands the chosen path and the
// dialog's kind to the main thread, which acts on it at the next frame.
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

#include "gui/gui_app_hooks.h"
#include "front/config.h"
#include "front/emu.h"
#include "gui/debugger/gui_debug_code.h"
#include "gui/gui.h"
#include "gui/menus/gui_dos.h"
#include "gui/menus/gui_game.h"
#include "gui/menus/gui_midi.h"
#include "audio/sound_banks.h"
#include "front/emu_midi.h"
#include "debug/debug_settings.h"
#include "debug/debug_trace_logger.h"
#include "gui/menus/gui_drives.h"
#include "gui/debugger/gui_debug_program.h"
#include "base/log.h"
#include "base/string_util.h"

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

GuiDialogsModule& gui_dialogs_module() {
    static GuiDialogsModule state;
    return state;
}

namespace {

std::atomic<bool> dialog_open{false};
std::atomic<bool> dialog_closed{false};
bool fullscreen_left = false;
std::mutex pending_mutex;
int pending_kind = 0;
std::string pending_path;
// Why the last dialog could not be shown, for a notice on the main thread.
bool pending_failure = false;
std::string pending_failure_text;

bool IsFolder(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The last-folder setting of a kind, or none.
std::string* FolderSlot(int kind) {
    switch (kind) {
        case 1:
        case 14: return &config_file_dialogs.ROM;
        case 2:
        case 3: return &config_file_dialogs.States;
        case 8:
        case 9:
        case 10:
        case 16:
        case 17:
        case 19: return &config_file_dialogs.Floppies;
        case 11:
        case 12:
        case 13:
        case 20:
        case 21: return &config_file_dialogs.HardDisks;
        case 24: return &config_file_dialogs.Screenshots;
        case 25:
        case 26: return &config_file_dialogs.Recordings;
        default:
            if ((kind >= 27 && kind <= 32) || (kind >= 34 && kind <= 37)) return &config_file_dialogs.Debug;
            return nullptr;
    }
}

bool EndsWith(const std::string& path, const char* ext) { return EndsWithNoCase(path, ext); }

void Result(int kind, const std::string& path) {
    switch (kind) {
        case 1:
        case 14: gui_load_media(path.c_str(), nullptr); break;
        case 2: gui_action_load_state(path.c_str()); break;
        case 3: gui_action_save_state(path.c_str()); break;
        case 4:
            config_emulator.SaveStatesPath = path;
            emu_update_save_slot_infos();
            break;
        case 5: config_emulator.SaveFilesPath = path; break;
        case 22: config_emulator.ScreenshotPath = path; break;
        case 23: config_emulator.VideoRecordingPath = path; break;
        case 24: gui_action_screenshot(path.c_str()); break;
        case 8:
        case 9:
        case 10: gui_floppy_dialog_result(kind, path); break;
        case 11:
        case 12: gui_hard_disk_dialog_result(kind, path); break;
        case 13: gui_default_disk_result(path); break;
        case 20:
        case 21: gui_hard_disk_save_result(kind, path); break;
        case 26: gui_action_start_video_recording(path.c_str()); break;
        case 15: gui_game_descriptor_result(path); break;
        case 6:
        case 7: gui_midi_dialog_result(kind, path); break;
        case 16:
        case 17:
        case 19: gui_import_dialog_result(kind, path); break;
        case 27:
        case 28:
        case 29:
        case 30:
        case 34:
        case 35: gui_debug_settings_dialog_result(kind, path); break;
        case 36: gui_debug_program_save_console(path); break;
        case 37: gui_debug_program_load_symbols(path); break;
        case 31: gui_debug_symbols_dialog_result(path); break;
        case 25:
            if (emu_start_vgm_recording(path.c_str()))
                gui_notify(kNotifyInfo, "\xee\x81\xa1", "VGM recording started", path.c_str(), "vgm", kExpiryDefault);
            else
                gui_notify(kNotifyError, nullptr, "Unable to start VGM recording", path.c_str(), "vgm", kExpiryDefault);
            break;
        case 32:
            if (gui_debug_trace_logger_save_log(path.c_str()))
                gui_notify(kNotifyInfo, nullptr, "Trace log saved", path.c_str(), "", kExpiryDefault);
            else
                gui_notify(kNotifyError, nullptr, "Unable to save the trace log", path.c_str(), "", kExpiryDefault);
            break;
        case 33: gui_debug_trace_logger_set_disk_path(path.c_str()); break;
        default: break;
    }
}

#ifdef KORVANE_HAVE_SDL3
void SDLCALL SdlCallback(void* userdata, const char* const* filelist, int filter) {
    gui_file_dialog_callback(userdata, filelist, filter);
}

bool ShowSdlDialog(const GuiDialogRequest& r) {
    SDL_DialogFileFilter filters[2] = {
        {r.filter_name ? r.filter_name : "", r.filter_pattern ? r.filter_pattern : ""},
        {r.filter2_name ? r.filter2_name : "", r.filter2_pattern ? r.filter2_pattern : ""}};
    int count = r.filter_name ? (r.filter2_name ? 2 : 1) : 0;
    const char* start = r.start.empty() ? nullptr : r.start.c_str();
    void* user = (void*)(intptr_t)r.kind;
    if (r.type == 0)
        SDL_ShowOpenFileDialog(SdlCallback, user, gui_app_window(), count ? filters : nullptr, count, start, false);
    else if (r.type == 1)
        SDL_ShowSaveFileDialog(SdlCallback, user, gui_app_window(), count ? filters : nullptr, count, start);
    else
        SDL_ShowOpenFolderDialog(SdlCallback, user, gui_app_window(), start, false);
    return true;
}
#else
bool ShowSdlDialog(const GuiDialogRequest&) { return false; }
#endif

}  // namespace

bool (*gui_file_dialog_show)(const GuiDialogRequest& request) = ShowSdlDialog;

bool gui_file_dialog_open() { return dialog_open.load(); }

bool gui_file_dialog_begin() {
    if (dialog_open.load()) return false;
    dialog_open = true;
    if (config_emulator.FullScreen && config_emulator.FullScreenMode == 1) {
        fullscreen_left = true;
        gui_app_set_fullscreen(false);
        config_emulator.FullScreen = false;
        gui_app_read_display_refresh();
    }
    return true;
}

std::string gui_file_dialog_default_folder(int kind) {
    std::string* slot = FolderSlot(kind);
    if (slot && IsFolder(*slot)) return *slot;
    if (IsFolder(config_file_dialogs.ROM)) return config_file_dialogs.ROM;
    return std::string();
}

std::string gui_file_dialog_complete_path(int kind, const std::string& path, int filter) {
    std::string p = path;
    const char* ext = nullptr;
    switch (kind) {
        case 3: ext = ".state"; break;
        case 15: ext = ".krvx"; break;
        case 24: ext = ".png"; break;
        case 25: ext = ".vgm"; break;
        case 26: ext = ".avi"; break;
        case 27: ext = ".bin"; break;
        case 29: ext = ".krvxdebug"; break;
        case 32:
        case 34:
        case 35:
        case 36: ext = ".txt"; break;
        case 9:
        case 10: {
            static const char* const kKept[] = {".d77", ".d88", ".hdm", ".img", ".xdf", ".ima", ".vfd", ".flp", ".dsk"};
            for (const char* k : kKept)
                if (EndsWith(p, k)) return p;
            return p + (filter == 1 ? ".img" : ".d77");
        }
        case 20: {
            size_t slash = p.find_last_of("/\\");
            std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
            return name.find('.') == std::string::npos ? p + ".hdd" : p;
        }
        case 21: return EndsWith(p, ".img") || EndsWith(p, ".hdd") ? p : p + ".hdd";
        default: break;
    }
    if (ext && !EndsWith(p, ext)) p += ext;
    return p;
}

void gui_file_dialog_failure_notice(const std::string& reason, std::string& title, std::string& message) {
    // SDL shows dialogs through a desktop portal or through zenity; with
    // neither it names the hint it reads and shows nothing.
    if (reason.empty() || reason.find("File dialog driver unsupported") != std::string::npos) {
        title = "No file dialog: install zenity";
        message =
            "Files are chosen through the desktop's file chooser portal or through zenity, and neither was found. "
            "Install zenity (sudo apt install zenity) or xdg-desktop-portal-gtk, or give the file on the command "
            "line.";
    } else {
        title = "The file dialog failed";
        message = reason;
    }
}

void gui_file_dialog_callback(void* userdata, const char* const* filelist, int filter) {
    int kind = (int)(intptr_t)userdata;
    dialog_open = false;
    dialog_closed = true;
    if (!filelist) {
        // No list is SDL's failure: no helper to show the dialog, or one
        // that did not run. The error text is this thread's.
        std::string reason;
#ifdef KORVANE_HAVE_SDL3
        reason = SDL_GetError();
#endif
        std::lock_guard<std::mutex> lock(pending_mutex);
        pending_failure = true;
        pending_failure_text = reason;
        return;
    }
    // A cancelled dialog gives an empty list, or (zenity) one empty path.
    if (!filelist[0] || !filelist[0][0]) return;
    std::string path = gui_file_dialog_complete_path(kind, filelist[0], filter);
    std::lock_guard<std::mutex> lock(pending_mutex);
    pending_path = path;
    pending_kind = kind;
}

void gui_file_dialog_poll() {
    bool closing = dialog_closed.load() && !dialog_open.load();
    if (fullscreen_left && !dialog_open.load()) {
        fullscreen_left = false;
        config_emulator.FullScreen = true;
        gui_app_set_fullscreen(true);
    }
    int kind = 0;
    std::string path;
    bool failed = false;
    std::string failure;
    {
        std::lock_guard<std::mutex> lock(pending_mutex);
        kind = pending_kind;
        path = pending_path;
        pending_kind = 0;
        pending_path.clear();
        failed = pending_failure;
        failure = pending_failure_text;
        pending_failure = false;
    }
    if (failed) {
        std::string title, message;
        gui_file_dialog_failure_notice(failure, title, message);
        Log::Print("%s: %s", title.c_str(), message.c_str());
        gui_notify(kNotifyError, nullptr, title.c_str(), message.c_str(), "file_dialog", kExpiryLong);
    }
    if (kind != 0) {
        if (std::string* slot = FolderSlot(kind)) {
            // Folders are remembered with a trailing '/', files by their folder.
            if (IsFolder(path))
                *slot = path.back() == '/' ? path : path + "/";
            else {
                size_t cut = path.find_last_of('/');
                if (cut != std::string::npos) *slot = path.substr(0, cut + 1);
            }
        }
        Result(kind, path);
    }
    if (closing) {
        dialog_closed = false;
#ifdef KORVANE_HAVE_SDL3
        if (gui_app_window()) SDL_RaiseWindow(gui_app_window());
#endif
    }
}

// A dialog described in full by its caller; dropped while another is open.
bool gui_file_dialog_open_request(const GuiDialogRequest& request) {
    if (!gui_file_dialog_begin()) return false;
    gui_dialogs_module().file_dialog_last_kind = request.kind;
    if (!gui_file_dialog_show(request)) {
        dialog_open = false;
        return false;
    }
    return true;
}

// Opens a dialog of `kind` when none is open; the request is dropped otherwise.
bool gui_file_dialog_open_kind(int kind) { return gui_file_dialog_open_kind_named(kind, std::string()); }

// The same, a save dialog suggesting `name` in the kind's folder.
bool gui_file_dialog_open_kind_named(int kind, const std::string& name) {
    struct Entry {
        int kind, type;
        const char *name, *pattern, *name2, *pattern2;
    };
    static const Entry kEntries[] = {
        {1, 0, "CD-ROM Images", "cue;ins;chd;iso;gog;zip;m3u", nullptr, nullptr},
        {2, 0, "Save State Files", "state;state1;state2;state3;state4;state5", nullptr, nullptr},
        {3, 1, "Save State Files", "state", nullptr, nullptr},
        {4, 2, nullptr, nullptr, nullptr, nullptr},
        {5, 2, nullptr, nullptr, nullptr, nullptr},
        {6, 2, nullptr, nullptr, nullptr, nullptr},
        {7, 0, "Sound Banks", "sf2;sf3", nullptr, nullptr},
        {8, 0, "Floppy Images", "img;ima;vfd;flp;dsk;d77;d88;hdm;xdf;mfm;bin;zip;m3u", nullptr, nullptr},
        {9, 1, "D77 Images", "d77;d88", "Raw Images", "img;ima;vfd;flp;dsk"},
        {10, 1, "D77 Images", "d77", "Raw Images", "img;ima;vfd;flp;dsk"},
        {11, 0, "Hard Disk Images and ZIP Files", "hdd;img;vhd;hdm;chd;h0;h1;h2;h3;zip", "All Files", "*"},
        {12, 2, nullptr, nullptr, nullptr, nullptr},
        {13, 0, "Hard Disk Images", "hdd;img;vhd;hdm;chd;h0;h1;h2;h3", "All Files", "*"},
        {20, 1, "Hard Disk Images", "hdd;h0;h1;h2;h3", nullptr, nullptr},
        {21, 1, "Hard Disk Images", "hdd;img", nullptr, nullptr},
        {22, 2, nullptr, nullptr, nullptr, nullptr},
        {23, 2, nullptr, nullptr, nullptr, nullptr},
        {24, 1, "PNG Files", "png", nullptr, nullptr},
        {25, 1, "VGM Files", "vgm", nullptr, nullptr},
        {26, 1, "AVI Files", "avi", nullptr, nullptr},
        {27, 1, "Binary Files", "bin", nullptr, nullptr},
        {28, 0, "Binary Files", "bin;rom;dat", nullptr, nullptr},
        {29, 1, "Korvane Debug Settings", "krvxdebug", nullptr, nullptr},
        {30, 0, "Korvane Debug Settings", "krvxdebug", nullptr, nullptr},
        {32, 1, "Log Files", "txt", nullptr, nullptr},
        {33, 2, nullptr, nullptr, nullptr, nullptr},
        {34, 1, "Text Files", "txt", nullptr, nullptr},
        {35, 1, "Text Files", "txt", nullptr, nullptr},
        {36, 1, "Text Files", "txt", nullptr, nullptr},
        {37, 0, "Symbol Files", "map;sym;nm;txt", nullptr, nullptr},
        {31, 0, "Symbol Files", "sym;txt;map", nullptr, nullptr},
    };
    const Entry* e = nullptr;
    for (const Entry& x : kEntries)
        if (x.kind == kind) e = &x;
    if (!e || !gui_file_dialog_begin()) return false;
    GuiDialogRequest r{kind, e->type, e->name, e->pattern, {}, e->name2, e->pattern2};
    switch (kind) {
        case 4: r.start = config_emulator.SaveStatesPath; break;
        case 5: r.start = config_emulator.SaveFilesPath; break;
        case 6: r.start = sound_banks().found_folder; break;
        case 12:
            r.start = config_file_dialogs.HardDisks.empty() ? gui_file_dialog_default_folder(kind)
                                                            : config_file_dialogs.HardDisks;
            break;
        case 22: r.start = config_emulator.ScreenshotPath; break;
        case 23: r.start = config_emulator.VideoRecordingPath; break;
        case 33: r.start = config_debug.TraceDiskPath; break;
        default: r.start = gui_file_dialog_default_folder(kind); break;
    }
    if (!name.empty()) r.start = r.start.empty() ? name : JoinPath(r.start, name);
    gui_dialogs_module().file_dialog_last_kind = kind;
    if (!gui_file_dialog_show(r)) {
        // Nothing is shown: nothing may stay pending.
        dialog_open = false;
        return false;
    }
    return true;
}
