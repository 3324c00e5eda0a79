// Program start-up and shutdown.
#include "app/application.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "front/config.h"
#include "debug/debug_symbols.h"
#include "dos/game_launch.h"
#include "front/emu.h"
#include "front/emu_game.h"
#include "base/host_files.h"
#include "drive/hard_disk_image.h"
#include "machine/korvane_core.h"
#include "korvane_version.h"
#include "base/log.h"
#include "base/string_util.h"

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

namespace {

constexpr const char* kSource = "platforms/shared/desktop/app/application";

struct StartupArguments {
    bool pending = false;
    std::string media_path, symbol_path, cd_path, fd1_path, fd2_path, state_path;
    int32_t state_slot = 0;
    int32_t target = 0;    // what a game runs: 0 its program, 1 setup, 2 the prompt, 3 debug
    int32_t program = -1;  // 1 its 3dfx program, else the descriptor's choice
    int32_t outside_paths = 0;
    bool game_pending = false;
};
StartupArguments startup_arguments;

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

bool HasExtensionIn(const std::string& path, const char* const* list) {
    for (const char* const* e = list; *e; ++e)
        if (EndsWithNoCase(path, *e)) return true;
    return false;
}

// Raw sector images of .img and .hdm are floppies up to 8 MB, hard disks above.
bool IsHardDiskPath(const std::string& path) {
    static const char* const kDisk[] = {".hdd", ".h0", ".h1", ".h2", ".h3", ".vhd", nullptr};
    if (HasExtensionIn(path, kDisk)) return true;
    static const char* const kEither[] = {".img", ".hdm", nullptr};
    if (!HasExtensionIn(path, kEither)) return false;
    uint64_t size = 0;
    int64_t mtime = 0;
    return GetFileInfo(path, size, mtime) && size > 8u * 1024u * 1024u;
}

bool IsFloppyPath(const std::string& path) {
    static const char* const kFloppy[] = {".img", ".ima", ".vfd", ".flp", ".dsk", ".d77",
                                          ".d88", ".hdm", ".xdf", ".mfm", nullptr};
    return HasExtensionIn(path, kFloppy) && !IsHardDiskPath(path);
}

// A floppy refused because another running copy keeps its changes names
// that copy and its lock, as the media tools do.
std::string WithFloppyInUseReason(const std::string& path) {
    const std::string& why = emu_floppy_in_use_message();
    return why.empty() ? path : path + ": " + why;
}

// So is a hard disk image that another running copy writes to.
std::string WithHardDiskInUseReason(const std::string& path) {
    const std::string why = HardDiskInUseMessage();
    return why.empty() ? path : path + ": " + why;
}

}  // namespace

void application_set_startup_arguments(const CommandLineOptions& o) {
    startup_arguments = StartupArguments();
    startup_arguments.media_path = Text(o.media_path);
    startup_arguments.symbol_path = Text(o.symbol_path);
    startup_arguments.cd_path = Text(o.cd_path);
    startup_arguments.fd1_path = Text(o.fd1_path);
    startup_arguments.fd2_path = Text(o.fd2_path);
    startup_arguments.state_path = Text(o.state_path);
    startup_arguments.state_slot = o.state_slot;
    startup_arguments.target = o.target;
    startup_arguments.program = o.voodoo_choice;
    startup_arguments.outside_paths = o.outside_paths;
    startup_arguments.pending = true;
}

// Opens the media of the command line once the machine is running. Hard
// disks attached to a powered machine take effect at the next power-on, so
// the machine is reset after one was attached. Every file that could not be
// opened is named on standard error, which stays free of protocol messages
// (the log may be silent or on standard output); the result is false then.
bool application_process_startup_arguments() {
    if (!startup_arguments.pending || emu_media_loading != 0) return true;
    StartupArguments& a = startup_arguments;
    bool all_opened = true;
    auto refuse = [&](const char* what, const std::string& path) {
        std::fprintf(stderr, "korvane: unable to open the %s named on the command line: %s\n", what, path.c_str());
        std::fflush(stderr);
        all_opened = false;
    };
    // A disc of the command line goes in before a game opens: the game takes
    // it as its CD when its descriptor names none.
    auto insert_disc = [&]() {
        // A playlist fills the CD-ROM playlist and its first disc goes in.
        std::string disc = a.cd_path;
        if (EndsWithNoCase(disc, ".m3u")) {
            disc = emu_cdrom_playlist_load(a.cd_path.c_str(), nullptr) ? emu_cdrom_playlist_get_path(0) : "";
            if (!disc.empty()) emu_media_module().cdrom_playlist_index = 0;
        } else {
            emu_cdrom_playlist_clear();
        }
        if (disc.empty() || emu_core == nullptr || !emu_core->InsertCdRom(disc.c_str(), nullptr))
            refuse("CD-ROM image", a.cd_path);
        a.cd_path.clear();
    };
    // A game opens first, on the loading thread; the other media and a
    // state follow once it is attached and running.
    if (a.game_pending) {
        if (emu_game_load_pending()) return true;
        a.game_pending = false;
        if (!emu_game_is_open()) refuse("game", a.media_path + ": " + emu_game_last_error());
        a.media_path.clear();
    } else if (!a.media_path.empty() && !IsHardDiskPath(a.media_path) && !IsFloppyPath(a.media_path) &&
               emu_game_is_game_path(a.media_path)) {
        std::vector<GameLaunchRequest> requests;
        if (FindGameTargets(a.media_path, requests) && !requests.empty() && requests[0].opened_directly)
            requests[0].outside_paths = a.outside_paths;
        if (!a.cd_path.empty()) insert_disc();
        if (requests.empty() || !emu_game_open(requests[0], a.target, a.program)) {
            refuse("game", a.media_path + ": " + emu_game_last_error());
            a.media_path.clear();
        } else {
            a.game_pending = true;
            return true;
        }
    }
    startup_arguments.pending = false;
    bool disk_attached = false;
    if (!a.media_path.empty()) {
        if (IsHardDiskPath(a.media_path)) {
            int position = emu_harddisk_slot_for_path(a.media_path.c_str());
            disk_attached = position >= 0 && emu_harddisk_attach_image(position, a.media_path.c_str(),
                                                                       config_harddisk.WriteProtected[position] != 0);
            if (!disk_attached) refuse("hard disk image", WithHardDiskInUseReason(a.media_path));
        } else if (!application_open_media(a.media_path.c_str())) {
            if (IsFloppyPath(a.media_path))
                refuse("floppy image", WithFloppyInUseReason(a.media_path));
            else
                refuse("media (this build opens floppy and hard disk images only)", a.media_path);
        }
    }
    // The symbol file argument names the debugger's symbols for what was opened.
    if (!a.symbol_path.empty()) {
        Log::Print("Symbol file argument: %s", a.symbol_path.c_str());
        debug_symbols_clear();
        if (debug_symbols_load_file(a.symbol_path.c_str(), nullptr) < 0) refuse("symbol file", a.symbol_path);
    }
    if (!a.fd1_path.empty() && !emu_floppy_insert(0, a.fd1_path.c_str(), false, false))
        refuse("floppy image", WithFloppyInUseReason(a.fd1_path));
    if (!a.fd2_path.empty() && !emu_floppy_insert(1, a.fd2_path.c_str(), false, false))
        refuse("floppy image", WithFloppyInUseReason(a.fd2_path));
    if (!a.cd_path.empty()) insert_disc();
    if (disk_attached) emu_reset();
    // The state is loaded last, over the media just opened.
    if (a.state_slot > 0) {
        if (!gui_action_load_state_slot(a.state_slot)) refuse("save state slot", std::to_string(a.state_slot));
    } else if (!a.state_path.empty()) {
        if (!gui_action_load_state(a.state_path.c_str())) refuse("save state", a.state_path);
    }
    return all_opened;
}

bool application_open_media(const char* path) {
    std::string p = Text(path);
    if (p.empty()) return false;
    if (IsHardDiskPath(p)) {
        int position = emu_harddisk_slot_for_path(p.c_str());
        bool attached = position >= 0 &&
                        emu_harddisk_attach_image(position, p.c_str(), config_harddisk.WriteProtected[position] != 0);
        // A disk attached to a running machine takes effect at a reset.
        if (attached && emu_core && emu_core->powered) emu_reset();
        return attached;
    }
    if (IsFloppyPath(p)) return emu_floppy_insert(0, p.c_str(), false, false);
    Log::Print("ERROR [%s:%d] Unsupported media: %s", kSource, __LINE__, p.c_str());
    return false;
}

void application_release_settings() {
    if (config_temp_path[0]) delete_path_recursive(config_temp_path);
}

int application_main(int argc, char** argv) {
    // Standard output carries MCP messages with --mcp-stdio: silence the log
    // before anything could print.
    for (int i = 1; i < argc; ++i)
        if (argv[i] && std::strcmp(argv[i], "--mcp-stdio") == 0) log_quiet = true;

    CommandLineOptions options;
    command_line_options_init(options);
    int code = command_line_parse(argc, argv, options);
    if (code != kCommandLineContinue) return code;

    config_module().portable_option = command_line_module().state.portable;
    config_init_paths(command_line_module().state.portable);
    config_load();
    apply_run_overrides(options);
    command_line_report_inert_options(options);

    options.run.headless = command_line_module().state.headless;
    if (options.run.headless) return application_headless_run(options);

    return application_desktop_run(options);
}
