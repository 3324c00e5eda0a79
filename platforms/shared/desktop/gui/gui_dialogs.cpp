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

// The state is built on the first call and the same object is returned afterwards, so callers
// share it by reference; OpenEntry writes the kind last asked for into it.
GuiDialogsModule& gui_dialogs_module() {
    static GuiDialogsModule state;
    return state;
}

namespace {

using K = GuiDialogKind;
using T = GuiDialogType;

// True from gui_file_dialog_begin until the callback runs or the show call fails. Atomic because
// the callback may clear it from another thread while the main thread tests it.
std::atomic<bool> dialog_open{false};
// Set by the callback and cleared by gui_file_dialog_poll, so the main thread notices the end of a
// dialog once, even when no path came back.
std::atomic<bool> dialog_closed{false};
// Set when gui_file_dialog_begin left full screen, so that the poll restores only what was taken
// away. The callback never touches it, hence no atomic.
bool fullscreen_left = false;
// Guards the pending kind, path, failure flag and failure text below. Kind and path change under
// one lock, so the poll cannot pair a new kind with an old path.
std::mutex pending_mutex;
// kNone means that no result waits; the poll puts it back when it takes one.
GuiDialogKind pending_kind = K::kNone;
std::string pending_path;
// Why the last dialog could not be shown, for a notice on the main thread.
bool pending_failure = false;
// Meaningful only while pending_failure is true; the poll clears the flag and leaves the text. It
// may be empty, which the notice treats as a missing dialog helper.
std::string pending_failure_text;

// False for an empty path, for one that cannot be examined and for a plain file. Callers use it to
// refuse a remembered folder that has since gone, and to tell a chosen folder from a chosen file.
bool IsFolder(const std::string& path) {
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The last-folder setting of a kind, or none.
std::string* FolderSlot(GuiDialogKind kind) {
    // The pointer leads into the configuration itself: the default folder is read through it and
    // the poll writes the new folder back. Kinds sharing a case share the memory, so inserting a
    // floppy also moves where kImportMsDos starts.
    switch (kind) {
        case K::kCdRomImage:
        case K::kOpenGame: return &config_file_dialogs.ROM;
        case K::kLoadState:
        case K::kSaveState: return &config_file_dialogs.States;
        case K::kInsertFloppy:
        case K::kSaveFloppyAs:
        case K::kNewFloppy:
        case K::kImportMsDos:
        case K::kImportUltraSound:
        case K::kImportGlide: return &config_file_dialogs.Floppies;
        case K::kAttachHardDisk:
        case K::kAttachHardDiskFolder:
        case K::kDefaultDiskImage:
        case K::kNewHardDisk:
        case K::kSaveHardDiskImage: return &config_file_dialogs.HardDisks;
        case K::kSaveScreenshot: return &config_file_dialogs.Screenshots;
        case K::kVgmRecording:
        case K::kVideoRecording: return &config_file_dialogs.Recordings;
        case K::kSaveMemoryDump:
        case K::kLoadMemoryDump:
        case K::kSaveDebugSettings:
        case K::kLoadDebugSettings:
        case K::kLoadSymbols:
        case K::kSaveTraceLog:
        case K::kSaveDisassembly:
        case K::kSaveDisassemblyView:
        case K::kSaveProgramConsole:
        case K::kLoadProgramSymbols: return &config_file_dialogs.Debug;
        // Kinds without a slot, such as kSoundBank or kSaveDescriptor, remember nothing here;
        // their dialogs fall back to the ROM folder or to a setting of their own.
        default: return nullptr;
    }
}

bool EndsWith(const std::string& path, const char* ext) { return EndsWithNoCase(path, ext); }

// Called from gui_file_dialog_poll with the lock released and the path already completed with its
// extension. A kind without a case is silently ignored, so a new kind needs one here as well as an
// entry in kKinds.
void Result(GuiDialogKind kind, const std::string& path) {
    switch (kind) {
        case K::kCdRomImage:
        case K::kOpenGame: gui_load_media(path.c_str(), nullptr); break;
        case K::kLoadState: gui_action_load_state(path.c_str()); break;
        case K::kSaveState: gui_action_save_state(path.c_str()); break;
        case K::kSaveStatesFolder:
            // The new folder is stored before the slot information is updated, so the update runs
            // with the new setting in place.
            config_emulator.SaveStatesPath = path;
            emu_update_save_slot_infos();
            break;
        case K::kSaveFilesFolder: config_emulator.SaveFilesPath = path; break;
        case K::kScreenshotsFolder: config_emulator.ScreenshotPath = path; break;
        case K::kRecordingsFolder: config_emulator.VideoRecordingPath = path; break;
        case K::kSaveScreenshot: gui_action_screenshot(path.c_str()); break;
        // Handlers that serve several kinds are given the kind too, because the path alone does
        // not tell inserting an image from saving or creating one.
        case K::kInsertFloppy:
        case K::kSaveFloppyAs:
        case K::kNewFloppy: gui_floppy_dialog_result(kind, path); break;
        case K::kAttachHardDisk:
        case K::kAttachHardDiskFolder: gui_hard_disk_dialog_result(kind, path); break;
        case K::kDefaultDiskImage: gui_default_disk_result(path); break;
        case K::kNewHardDisk:
        case K::kSaveHardDiskImage: gui_hard_disk_save_result(kind, path); break;
        case K::kVideoRecording: gui_action_start_video_recording(path.c_str()); break;
        case K::kSaveDescriptor: gui_game_descriptor_result(path); break;
        case K::kMt32RomsFolder:
        case K::kSoundBank: gui_midi_dialog_result(kind, path); break;
        case K::kImportMsDos:
        case K::kImportUltraSound:
        case K::kImportGlide: gui_import_dialog_result(kind, path); break;
        // The debugger's file kinds are translated to DebugFileResult values and share one
        // handler; a wrong pairing here would, for instance, import a file where an export was
        // asked for.
        case K::kSaveMemoryDump: gui_debug_settings_dialog_result(DebugFileResult::kExportMemory, path); break;
        case K::kLoadMemoryDump: gui_debug_settings_dialog_result(DebugFileResult::kImportMemory, path); break;
        case K::kSaveDebugSettings: gui_debug_settings_dialog_result(DebugFileResult::kSaveSettings, path); break;
        case K::kLoadDebugSettings: gui_debug_settings_dialog_result(DebugFileResult::kLoadSettings, path); break;
        case K::kSaveDisassembly: gui_debug_settings_dialog_result(DebugFileResult::kSaveDisassembly, path); break;
        case K::kSaveDisassemblyView:
            gui_debug_settings_dialog_result(DebugFileResult::kSaveDisassemblyView, path);
            break;
        case K::kSaveProgramConsole: gui_debug_program_save_console(path); break;
        case K::kLoadProgramSymbols: gui_debug_program_load_symbols(path); break;
        case K::kLoadSymbols: gui_debug_symbols_dialog_result(path); break;
        case K::kVgmRecording:
            if (emu_start_vgm_recording(path.c_str()))
                gui_notify(kNotifyInfo, "\xee\x81\xa1", "VGM recording started", path.c_str(), "vgm", kExpiryDefault);
            else
                gui_notify(kNotifyError, nullptr, "Unable to start VGM recording", path.c_str(), "vgm", kExpiryDefault);
            break;
        case K::kSaveTraceLog:
            if (gui_debug_trace_logger_save_log(path.c_str()))
                gui_notify(kNotifyInfo, nullptr, "Trace log saved", path.c_str(), "", kExpiryDefault);
            else
                gui_notify(kNotifyError, nullptr, "Unable to save the trace log", path.c_str(), "", kExpiryDefault);
            break;
        case K::kTraceFolder: gui_debug_trace_logger_set_disk_path(path.c_str()); break;
        default: break;
    }
}

// Each kind's dialog: its type, title and filters. The titles name what the
// dialog is for as the menu item that opens it does.
struct KindEntry {
    GuiDialogKind kind;
    // A kind may appear more than once with different types: kOpenGame has one entry for files and
    // one for folders, and lookups by kind and type tell them apart.
    GuiDialogType type;
    const char* title;
    // A null name means no such filter. Patterns are extensions without the dot, separated by
    // semicolons, and "*" lets every file through. The second filter counts only when the first is
    // present.
    const char *name, *pattern, *name2, *pattern2;
};
// Order matters where a kind repeats: a lookup without a type takes the first entry, so plain
// kOpenGame opens the file dialog and not the folder one. A kind missing from the table cannot be
// opened.
const KindEntry kKinds[] = {
    {K::kCdRomImage, T::kOpenFile, "Insert CD-ROM Image", "CD-ROM Images", "cue;ins;chd;iso;gog;zip;m3u", nullptr,
     nullptr},
    {K::kLoadState, T::kOpenFile, "Load State From", "Save State Files", "state;state1;state2;state3;state4;state5",
     nullptr, nullptr},
    {K::kSaveState, T::kSaveFile, "Save State As", "Save State Files", "state", nullptr, nullptr},
    {K::kSaveStatesFolder, T::kFolder, "Choose the Save States Folder", nullptr, nullptr, nullptr, nullptr},
    {K::kSaveFilesFolder, T::kFolder, "Choose the Save Files Folder", nullptr, nullptr, nullptr, nullptr},
    {K::kMt32RomsFolder, T::kFolder, "Choose the MT-32 ROMs Folder", nullptr, nullptr, nullptr, nullptr},
    {K::kSoundBank, T::kOpenFile, "Choose a Sound Bank", "Sound Banks", "sf2;sf3", nullptr, nullptr},
    {K::kInsertFloppy, T::kOpenFile, "Insert Floppy Image", "Floppy Images",
     "img;ima;vfd;flp;dsk;d77;d88;hdm;xdf;mfm;bin;zip;m3u", nullptr, nullptr},
    {K::kSaveFloppyAs, T::kSaveFile, "Save Floppy Image As", "D77 Images", "d77;d88", "Raw Images",
     "img;ima;vfd;flp;dsk"},
    {K::kNewFloppy, T::kSaveFile, "Create Blank Floppy Image", "D77 Images", "d77", "Raw Images",
     "img;ima;vfd;flp;dsk"},
    {K::kAttachHardDisk, T::kOpenFile, "Attach Hard Disk Image", "Hard Disk Images and ZIP Files",
     "hdd;img;vhd;hdm;chd;h0;h1;h2;h3;zip", "All Files", "*"},
    {K::kAttachHardDiskFolder, T::kFolder, "Attach a Folder as Hard Disk", nullptr, nullptr, nullptr, nullptr},
    {K::kDefaultDiskImage, T::kOpenFile, "Choose Custom Default Disk Image", "Hard Disk Images",
     "hdd;img;vhd;hdm;chd;h0;h1;h2;h3", "All Files", "*"},
    {K::kOpenGame, T::kOpenFile, "Open Game", "Games: Descriptors, ZIP Files and DOS Programs", "krvx;zip;exe;com;bat",
     nullptr, nullptr},
    {K::kOpenGame, T::kFolder, "Open Game Folder", nullptr, nullptr, nullptr, nullptr},
    {K::kSaveDescriptor, T::kSaveFile, "Save Game Descriptor", "Game Descriptors", "krvx", nullptr, nullptr},
    {K::kImportMsDos, T::kOpenFile, "Import MS-DOS Setup Disks", "Disk Images and ZIP Files",
     "img;ima;vfd;flp;dsk;xdf;d77;d88;hdm;mfm;zip", nullptr, nullptr},
    {K::kImportUltraSound, T::kOpenFile, "Import Gravis UltraSound Software",
     "Install Disks, Disk Images and ZIP Files", "zip;img;ima;vfd;flp;dsk;xdf;d77;d88;hdm;mfm;001;002;003;004;005;006",
     "All Files", "*"},
    {K::kImportGlide, T::kOpenFile, "Import 3dfx Voodoo Driver", "ZIP Files and GLIDE2X.OVL", "zip;ovl;ov_",
     "All Files", "*"},
    {K::kNewHardDisk, T::kSaveFile, "Create Blank Hard Disk", "Hard Disk Images", "hdd;h0;h1;h2;h3", nullptr, nullptr},
    {K::kSaveHardDiskImage, T::kSaveFile, "Save Hard Disk Image As", "Hard Disk Images", "hdd;img", nullptr, nullptr},
    {K::kScreenshotsFolder, T::kFolder, "Choose the Screenshots Folder", nullptr, nullptr, nullptr, nullptr},
    {K::kRecordingsFolder, T::kFolder, "Choose the Video Recordings Folder", nullptr, nullptr, nullptr, nullptr},
    {K::kSaveScreenshot, T::kSaveFile, "Save Screenshot As", "PNG Files", "png", nullptr, nullptr},
    {K::kVgmRecording, T::kSaveFile, "Start VGM Recording As", "VGM Files", "vgm", nullptr, nullptr},
    {K::kVideoRecording, T::kSaveFile, "Start Video Recording As", "AVI Files", "avi", nullptr, nullptr},
    {K::kSaveMemoryDump, T::kSaveFile, "Export Memory Selection", "Binary Files", "bin", nullptr, nullptr},
    {K::kLoadMemoryDump, T::kOpenFile, "Import Binary at Selection", "Binary Files", "bin;rom;dat", nullptr, nullptr},
    {K::kSaveDebugSettings, T::kSaveFile, "Save Debug Settings", "Korvane Debug Settings", "krvxdebug", nullptr,
     nullptr},
    {K::kLoadDebugSettings, T::kOpenFile, "Load Debug Settings", "Korvane Debug Settings", "krvxdebug", nullptr,
     nullptr},
    {K::kLoadSymbols, T::kOpenFile, "Load Symbols", "Symbol Files", "sym;txt;map", nullptr, nullptr},
    {K::kSaveTraceLog, T::kSaveFile, "Save Trace Log", "Log Files", "txt", nullptr, nullptr},
    {K::kTraceFolder, T::kFolder, "Choose the Trace Folder", nullptr, nullptr, nullptr, nullptr},
    {K::kSaveDisassembly, T::kSaveFile, "Save Disassembly", "Text Files", "txt", nullptr, nullptr},
    {K::kSaveDisassemblyView, T::kSaveFile, "Save Disassembly View", "Text Files", "txt", nullptr, nullptr},
    {K::kSaveProgramConsole, T::kSaveFile, "Save Program Console", "Text Files", "txt", nullptr, nullptr},
    {K::kLoadProgramSymbols, T::kOpenFile, "Load Program Symbols", "Symbol Files", "map;sym;nm;txt", nullptr, nullptr},
};

// The kind's entry of that type, else its first one, else none.
const KindEntry* FindKind(GuiDialogKind kind, const GuiDialogType* type) {
    // Kept for the fallback. Asking for kOpenGame with kFolder returns "Open Game Folder"; asking
    // for kSaveState with kOpenFile finds no such pair and returns the kSaveFile entry, so callers
    // that need the exact type must check it.
    const KindEntry* first = nullptr;
    for (const KindEntry& e : kKinds) {
        if (e.kind != kind) continue;
        if (!type || e.type == *type) return &e;
        if (!first) first = &e;
    }
    return first;
}

#ifdef KORVANE_HAVE_SDL3
// Carries SDL's calling convention, which the function it forwards to does not declare, as that
// one is also built without SDL.
void SDLCALL SdlCallback(void* userdata, const char* const* filelist, int filter) {
    gui_file_dialog_callback(userdata, filelist, filter);
}

// SDL reads the filters until the dialog ends; one dialog is open at a time.
SDL_DialogFileFilter shown_filters[2];

bool ShowSdlDialog(const GuiDialogRequest& r) {
    // Only the string pointers are copied, so a request's filter texts must outlive the dialog.
    // Those from OpenEntry do, being literals of kKinds; a temporary string's text would not.
    shown_filters[0] = {r.filter_name ? r.filter_name : "", r.filter_pattern ? r.filter_pattern : ""};
    shown_filters[1] = {r.filter2_name ? r.filter2_name : "", r.filter2_pattern ? r.filter2_pattern : ""};
    // Two filters give 2, the first alone 1, and none 0; a second filter without a first is also
    // 0.
    const int count = r.filter_name ? (r.filter2_name ? 2 : 1) : 0;
    const char* title = r.title ? r.title : gui_file_dialog_title(r.kind, r.type);
    SDL_PropertiesID props = SDL_CreateProperties();
    // Nothing has been shown yet, so false lets OpenEntry take back the open flag; no callback
    // will come to do it.
    if (!props) return false;
    // A folder dialog gets no filters even if the request carries some.
    if (count && r.type != T::kFolder) {
        SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_FILTERS_POINTER, shown_filters);
        SDL_SetNumberProperty(props, SDL_PROP_FILE_DIALOG_NFILTERS_NUMBER, count);
    }
    if (SDL_Window* window = gui_app_window())
        SDL_SetPointerProperty(props, SDL_PROP_FILE_DIALOG_WINDOW_POINTER, window);
    // SDL copies string properties, so the request's start text may end with the request, unlike
    // the filters above, which are handed over by pointer. An empty start leaves the choice of
    // folder to the system.
    if (!r.start.empty()) SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_LOCATION_STRING, r.start.c_str());
    SDL_SetBooleanProperty(props, SDL_PROP_FILE_DIALOG_MANY_BOOLEAN, false);
    if (title && title[0]) SDL_SetStringProperty(props, SDL_PROP_FILE_DIALOG_TITLE_STRING, title);
    const SDL_FileDialogType type = r.type == T::kSaveFile ? SDL_FILEDIALOG_SAVEFILE
                                    : r.type == T::kFolder ? SDL_FILEDIALOG_OPENFOLDER
                                                           : SDL_FILEDIALOG_OPENFILE;
    // The call returns nothing: a failure arrives later through the callback as a null list. The
    // true returned below therefore means that the dialog was asked for, not that it appeared.
    SDL_ShowFileDialogWithProperties(type, SdlCallback, gui_file_dialog_user_data(r.kind), props);
    SDL_DestroyProperties(props);
    return true;
}
#else
bool ShowSdlDialog(const GuiDialogRequest&) { return false; }
#endif

}  // namespace

// Replaceable pointer through which OpenEntry shows every dialog. A replacement must return false
// if it shows nothing and, after returning true, must see that gui_file_dialog_callback runs;
// otherwise the open flag stays set and later dialogs are refused.
bool (*gui_file_dialog_show)(const GuiDialogRequest& request) = ShowSdlDialog;

bool gui_file_dialog_open() { return dialog_open.load(); }

bool gui_file_dialog_begin() {
    if (dialog_open.load()) return false;
    // Set before the dialog is shown, since the callback could run before the show call returns.
    // Set afterwards, the flag would overwrite the callback's false and block further dialogs.
    dialog_open = true;
    // Only mode 1 is left for the dialog; other full screen modes stay as they are. The poll turns
    // it on again once no dialog is open, also after a cancel or a failed show.
    if (config_emulator.FullScreen && config_emulator.FullScreenMode == 1) {
        fullscreen_left = true;
        gui_app_set_fullscreen(false);
        config_emulator.FullScreen = false;
        gui_app_read_display_refresh();
    }
    return true;
}

// Tries the kind's own remembered folder, then the ROM folder, each only if it still exists. An
// empty result makes the dialog start without a location.
std::string gui_file_dialog_default_folder(GuiDialogKind kind) {
    std::string* slot = FolderSlot(kind);
    if (slot && IsFolder(*slot)) return *slot;
    if (IsFolder(config_file_dialogs.ROM)) return config_file_dialogs.ROM;
    return std::string();
}

// Adds the extension a typed name lacks, ignoring case: for kSaveScreenshot "shot" becomes
// "shot.png", "shot.PNG" stays, and "shot.jpg" becomes "shot.jpg.png". Kinds that open files or
// folders get their path back unchanged.
std::string gui_file_dialog_complete_path(GuiDialogKind kind, const std::string& path, int filter) {
    std::string p = path;
    const char* ext = nullptr;
    switch (kind) {
        case K::kSaveState: ext = ".state"; break;
        case K::kSaveDescriptor: ext = ".krvx"; break;
        case K::kSaveScreenshot: ext = ".png"; break;
        case K::kVgmRecording: ext = ".vgm"; break;
        case K::kVideoRecording: ext = ".avi"; break;
        case K::kSaveMemoryDump: ext = ".bin"; break;
        case K::kSaveDebugSettings: ext = ".krvxdebug"; break;
        case K::kSaveTraceLog:
        case K::kSaveDisassembly:
        case K::kSaveDisassemblyView:
        case K::kSaveProgramConsole: ext = ".txt"; break;
        case K::kSaveFloppyAs:
        case K::kNewFloppy: {
            // A known floppy extension wins over the chosen filter, so "boot.img" stays even under
            // the D77 filter. The list also holds extensions that the save filters do not offer,
            // such as .hdm and .xdf.
            static const char* const kKept[] = {".d77", ".d88", ".hdm", ".img", ".xdf", ".ima", ".vfd", ".flp", ".dsk"};
            for (const char* k : kKept)
                if (EndsWith(p, k)) return p;
            // The filter index counts from 0, so 1 is "Raw Images" in kKinds: "boot" becomes
            // "boot.img" there and "boot.d77" for any other value, negative ones included.
            // Reordering those filters must change this test too.
            return p + (filter == 1 ? ".img" : ".d77");
        }
        case K::kNewHardDisk: {
            // Only the file name is searched for a dot, not its folders: "/my.disks/c" becomes
            // "/my.disks/c.hdd", while "/my.disks/c.h0" keeps its ending.
            size_t slash = p.find_last_of("/\\");
            std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
            return name.find('.') == std::string::npos ? p + ".hdd" : p;
        }
        // Unlike a new hard disk, another extension is not accepted here: "c.vhd" becomes
        // "c.vhd.hdd".
        case K::kSaveHardDiskImage: return EndsWith(p, ".img") || EndsWith(p, ".hdd") ? p : p + ".hdd";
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
        // Any other reason is passed on as SDL worded it, because installing a helper would not
        // answer it.
        title = "The file dialog failed";
        message = reason;
    }
}

const char* gui_file_dialog_title(GuiDialogKind kind, GuiDialogType type) {
    // The title falls back to the kind's first entry when the type does not match, and to an empty
    // string, never null, for an unknown kind.
    const KindEntry* e = FindKind(kind, &type);
    return e ? e->title : "";
}

// The kind's number itself travels in the pointer, so there is nothing to allocate or free and the
// pointer must not be dereferenced; the callback casts it back the same way.
void* gui_file_dialog_user_data(GuiDialogKind kind) { return (void*)(intptr_t) static_cast<int>(kind); }

// Ends the dialog in one of three ways: a failure leaves its text, a cancel leaves nothing, and a
// choice leaves kind and path. It does no other work, since it may be off the main thread;
// gui_file_dialog_poll does the rest.
void gui_file_dialog_callback(void* userdata, const char* const* filelist, int filter) {
    const GuiDialogKind kind = static_cast<GuiDialogKind>((int)(intptr_t)userdata);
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
    // The extension is settled here because the filter index is known only in this call. The path
    // is copied into a string, as SDL's list does not outlast the callback.
    std::string path = gui_file_dialog_complete_path(kind, filelist[0], filter);
    std::lock_guard<std::mutex> lock(pending_mutex);
    pending_path = path;
    pending_kind = kind;
}

// Meant to run once a frame on the main thread: restores full screen, takes what the callback
// left, reports a failure, remembers the folder and then acts on the path.
void gui_file_dialog_poll() {
    bool closing = dialog_closed.load() && !dialog_open.load();
    if (fullscreen_left && !dialog_open.load()) {
        fullscreen_left = false;
        config_emulator.FullScreen = true;
        gui_app_set_fullscreen(true);
    }
    GuiDialogKind kind = K::kNone;
    std::string path;
    bool failed = false;
    std::string failure;
    {
        // Everything is copied out and reset inside this short scope. The actions below run
        // without the lock, so a slow one does not hold up the callback, and one that leads back
        // into it does not lock the same mutex twice.
        std::lock_guard<std::mutex> lock(pending_mutex);
        kind = pending_kind;
        path = pending_path;
        pending_kind = K::kNone;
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
    if (kind != K::kNone) {
        // The folder is remembered before the action runs, so it is kept even if the file then
        // fails to load or save.
        if (std::string* slot = FolderSlot(kind)) {
            // Folders are remembered with a trailing '/', files by their folder.
            if (IsFolder(path))
                *slot = path.back() == '/' ? path : path + "/";
            else {
                // Keeps the slash: "/games/disks/boot.img" stores "/games/disks/". A path without
                // any '/' leaves the setting as it was.
                size_t cut = path.find_last_of('/');
                if (cut != std::string::npos) *slot = path.substr(0, cut + 1);
            }
        }
        Result(kind, path);
    }
    // Reached after a choice, a cancel or a failure alike; the window comes back to the front
    // once, as the flag is cleared here.
    if (closing) {
        dialog_closed = false;
#ifdef KORVANE_HAVE_SDL3
        if (gui_app_window()) SDL_RaiseWindow(gui_app_window());
#endif
    }
}

namespace {

// Shows the dialog of a table entry starting at `start`; false while
// another dialog is open or when none could be shown.
bool OpenEntry(const KindEntry& e, const std::string& start) {
    // Claims the single dialog and leaves full screen first; from here on, either the callback or
    // the failure branch below must release it.
    if (!gui_file_dialog_begin()) return false;
    GuiDialogRequest r;
    r.kind = e.kind;
    r.type = e.type;
    r.title = e.title;
    r.filter_name = e.name;
    r.filter_pattern = e.pattern;
    r.filter2_name = e.name2;
    r.filter2_pattern = e.pattern2;
    r.start = start;
    gui_dialogs_module().file_dialog_last_kind = e.kind;
    // On failure only the open flag is taken back. If full screen was left, the next poll sees no
    // open dialog and restores it.
    if (!gui_file_dialog_show(r)) {
        // Nothing is shown: nothing may stay pending.
        dialog_open = false;
        return false;
    }
    return true;
}

}  // namespace

// Opens a dialog of `kind` when none is open; the request is dropped otherwise.
bool gui_file_dialog_open_kind(GuiDialogKind kind) { return gui_file_dialog_open_kind_named(kind, std::string()); }

// The same, a save dialog suggesting `name` in the kind's folder.
bool gui_file_dialog_open_kind_named(GuiDialogKind kind, const std::string& name) {
    const KindEntry* e = FindKind(kind, nullptr);
    // Refused before any start folder is worked out; gui_file_dialog_begin tests the flag again
    // when the dialog is really claimed.
    if (!e || gui_file_dialog_open()) return false;
    std::string start;
    // Kinds that choose a configured folder start from its present setting, taken as it stands.
    // The others use the default folder, which is checked for existence.
    switch (kind) {
        case K::kSaveStatesFolder: start = config_emulator.SaveStatesPath; break;
        case K::kSaveFilesFolder: start = config_emulator.SaveFilesPath; break;
        case K::kMt32RomsFolder: start = sound_banks().found_folder; break;
        case K::kAttachHardDiskFolder:
            // The remembered folder is used without checking that it still exists; the checked
            // default, with its ROM fallback, applies only when none is remembered.
            start = config_file_dialogs.HardDisks.empty() ? gui_file_dialog_default_folder(kind)
                                                          : config_file_dialogs.HardDisks;
            break;
        case K::kScreenshotsFolder: start = config_emulator.ScreenshotPath; break;
        case K::kRecordingsFolder: start = config_emulator.VideoRecordingPath; break;
        case K::kTraceFolder: start = config_debug.TraceDiskPath; break;
        default: start = gui_file_dialog_default_folder(kind); break;
    }
    // With no folder known the bare name becomes the start, so the suggestion is not lost.
    if (!name.empty()) start = start.empty() ? name : JoinPath(start, name);
    return OpenEntry(*e, start);
}

bool gui_file_dialog_open_kind_at(GuiDialogKind kind, GuiDialogType type, const std::string& start) {
    const KindEntry* e = FindKind(kind, &type);
    // FindKind may return an entry of another type, hence the second test: kSaveState asked for as
    // kFolder opens nothing. The start is used as given, with no default put in for an empty one.
    return e && e->type == type && OpenEntry(*e, start);
}
