#include "dos/game_session.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdarg>
#include <cstdlib>

#include "drive/folder_disk.h"
#include "drive/hard_disk_image.h"
#include "drive/zip_archive.h"
#include "host_files.h"
#include "log.h"
#include "string_util.h"

namespace {

std::string Crc32Text(const std::string& text) {
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(text.data()), uInt(text.size()));
    return FormatString("%08X", unsigned(crc));
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// Ours alone: a folder owned by this user that nobody else may write.
bool IsPrivateFolder(const std::string& folder) {
    struct stat st;
    if (folder.empty() || ::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

std::string PrivateLockFolder(const std::string& fallback) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && IsPrivateFolder(runtime)) return runtime;
    if (!fallback.empty()) {
        if (!PathExists(fallback)) {
            MakeDirectories(ParentPath(fallback));
            ::mkdir(fallback.c_str(), 0700);
        }
        if (IsPrivateFolder(fallback)) return fallback;
    }
    return std::string();
}

bool GameSession::SetError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    error = FormatStringV(format, args);
    va_end(args);
    Log::Print("%s", error.c_str());
    return false;
}

std::string GameSession::SaveFolderHash() const {
    const std::string name = game.fields.name;
    return Crc32Text(zip_root.empty() ? source + "|" + name : source + "|" + zip_root + "|" + name);
}

std::string GameSession::LockHash() const { return Crc32Text(source + "|" + zip_root); }

bool GameSession::MakeDescriptor(const GameLaunchRequest& request) {
    const std::string request_path = StripTrailingSeparators(request.path);
    const std::string name = StripSuffixNoCase(FileNameOf(request_path), ".zip");
    std::string text = "[korvane]\nversion = 1\n\n[game]\nname = " + name + "\n";
    std::string as_path;
    if (request.target == "prompt:") {
        text += "folder = C:\\" + MakeGameFolderName(name) + "\n";
        as_path = JoinPath(request.path, name + ".krvx");
    } else {
        const std::string program = request.target.substr(4);
        text += "folder = C:\\\n\n[run]\nexe = " + program + "\n";
        as_path = JoinPath(request.path, program + ".krvx");
    }
    if (!game.Parse(&as_path, text.data(), text.size())) return SetError("%s: %s", name.c_str(), game.error.c_str());
    game_folder = EndsWithNoCase(request_path, ".zip") ? ParentPath(request_path) : request_path;
    return true;
}

bool GameSession::ApplyDatabaseMatch(const GameLaunchRequest& request) {
    const std::string id = request.target.substr(3);
    GameScanner scanner;
    std::vector<DatabaseMatch> matches;
    if (request.from_database)
        matches.push_back(request.match);
    else
        scanner.Scan(request.path, matches);
    const DatabaseMatch* found = nullptr;
    for (const DatabaseMatch& m : matches)
        if (m.game >= 0 && size_t(m.game) < scanner.db.game_count && id == scanner.db.games[m.game].id &&
            m.release >= 0 && size_t(m.release) < scanner.db.release_count) {
            found = &m;
            break;
        }
    if (!found)
        return SetError("%s isn't recognised in %s any more", id.c_str(),
                        FileNameOf(StripTrailingSeparators(request.path)).c_str());
    const std::string as_path = JoinPath(request.path, id + ".krvx");
    const char* text = scanner.db.games[found->game].descriptor;
    if (!game.Parse(&as_path, text, std::char_traits<char>::length(text)))
        return SetError("%s: %s", as_path.c_str(), game.error.c_str());
    const DatabaseRelease& release = scanner.db.releases[found->release];
    if (release.fragment) {
        sound_from_copy = found->config_files_match;
        sound_default = !found->config_files_match;
        std::string fragment = kDatabaseFragmentHeader;
        std::vector<std::string> lines;
        SplitString(release.fragment, '\n', lines, true);
        bool in_sound = false;
        for (const std::string& line : lines) {
            if (!line.empty() && line[0] == '[') in_sound = line == "[sound]";
            if (in_sound && !found->config_files_match) continue;
            fragment += line + "\n";
        }
        GameDescriptor overlay;
        if (!overlay.Parse(&as_path, fragment.data(), fragment.size()))
            return SetError("%s: %s", as_path.c_str(), overlay.error.c_str());
        game.Overlay(overlay);
    }
    copy_has_voodoo_files = found->has_3dfx_files;
    scanner.GetRenames(found->release, renames);
    scanner.GetPatches(found->release, patches);
    std::string root = found->root;
    while (!root.empty() && root.back() == '/') root.pop_back();
    const std::string request_path = StripTrailingSeparators(request.path);
    if (EndsWithNoCase(request_path, ".zip")) {
        source = request_path;
        zip_root = root.empty() ? std::string() : root + "/";
        game_folder = ParentPath(request_path);
    } else {
        source = root.empty() ? request_path : ResolveUnderFolder(request_path, root);
        game_folder = source;
    }
    from_database = true;
    return true;
}

bool GameSession::FindSource(const GameLaunchRequest& request) {
    const bool in_zip = !request.target.empty() && !StartsWith(request.target, "exe:") && request.target != "prompt:";
    std::string written = game.GetValue("game", "source");
    if (!written.empty()) {
        std::string path = StripTrailingSeparators(ToForwardSlashes(written));
        std::string why;
        if (!CheckDescriptorPath(game_folder, path, "[game] source", !in_zip, why)) return SetError("%s", why.c_str());
        const bool absolute = IsAbsoluteHostPath(path);
        const std::string upper = ToUpperAscii(path);
        const size_t at = upper.find(".ZIP/");
        if (at != std::string::npos && !PathExists(absolute ? path : JoinPath(game_folder, path))) {
            zip_root = path.substr(at + 5) + "/";
            path = path.substr(0, at + 4);
        }
        source = absolute ? path : ResolveUnderFolder(game_folder, path);
    } else {
        source = request.target.empty() ? game_folder : StripTrailingSeparators(request.path);
    }
    return true;
}

bool GameSession::CheckDrivePaths(bool in_zip) {
    static const char* const kLists[] = {"floppy_a", "floppy_b", "cdrom"};
    for (const char* key : kLists) {
        std::vector<std::string> items;
        SplitList(game.GetValue("drives", key), items);
        std::string why;
        for (const std::string& item : items)
            if (!CheckDescriptorPath(game_folder, item, std::string("[drives] ") + key, !in_zip, why))
                return SetError("%s", why.c_str());
    }
    for (const char* key : {"hdd_primary_slave", "hdd_secondary_slave"}) {
        const std::string item = game.GetValue("drives", key);
        std::string why;
        if (!item.empty() && !CheckDescriptorPath(game_folder, item, std::string("[drives] ") + key, !in_zip, why))
            return SetError("%s", why.c_str());
    }
    return true;
}

bool GameSession::Open(const GameLaunchRequest& request, const std::string& save_files, const std::string& temp,
                       bool write_back_into_game_folder, const std::string& msdos_package,
                       const std::string& ultrasound_package, const std::string& glide,
                       const std::string& disk_save_files) {
    Close();
    error.clear();
    msdos_package_path = !msdos_package.empty() && PathExists(msdos_package) ? msdos_package : "";
    ultrasound_package_path = !ultrasound_package.empty() && PathExists(ultrasound_package) ? ultrasound_package : "";
    glide_path = !glide.empty() && PathExists(glide) ? glide : "";
    descriptor_path = request.path;
    save_files_folder = save_files.empty() ? "" : StripTrailingSeparators(save_files);
    disk_save_files_folder = disk_save_files.empty() ? save_files_folder : StripTrailingSeparators(disk_save_files);
    temp_folder = temp.empty() ? "" : StripTrailingSeparators(temp);

    const std::string& target = request.target;
    bool ok = true;
    if (StartsWith(target, "db:")) {
        ok = ApplyDatabaseMatch(request);
    } else if (StartsWith(target, "exe:") || target == "prompt:") {
        ok = MakeDescriptor(request);
    } else if (!target.empty()) {
        ZipArchive zip;
        std::string text;
        if (!zip.Open(request.path) || !zip.ReadEntryByName(target, text) || text.size() > size_t(kDescriptorMaxBytes))
            ok = SetError("Unable to read %s in %s", target.c_str(), FileNameOf(request.path).c_str());
        else {
            const std::string as_path = JoinPath(request.path, target);
            if (!game.Parse(&as_path, text.data(), text.size()))
                ok = SetError("%s: %s", target.c_str(), game.error.c_str());
            game_folder = ParentPath(StripTrailingSeparators(request.path));
        }
    } else {
        if (!game.Load(request.path)) ok = SetError("%s: %s", FileNameOf(request.path).c_str(), game.error.c_str());
        game_folder = ParentPath(request.path);
    }
    // A failure closes the session but keeps its message.
    auto closed = [this]() {
        std::string kept = error;
        Close();
        error = kept;
        return false;
    };
    if (!ok) return closed();
    auto fail = [&](const char* format, const std::string& a, const std::string& b) {
        SetError(format, a.c_str(), b.c_str());
        return closed();
    };
    if (!from_database && !FindSource(request)) return closed();
    source_is_zip = EndsWithNoCase(source, ".zip");
    c_is_image = IsHardDiskImage(source.c_str()) && !IsDirectory(source);
    if (!c_is_image && !game.IsSet("game", "folder"))
        return fail("%s: no folder in [game], the game's folder on C: such as C:\\GAME, or C:\\ for the root%s",
                    FileNameOf(target.empty() || StartsWith(target, "db:") ? request.path : target), "");
    const bool descriptor_in_zip = !target.empty() && !StartsWith(target, "exe:") && target != "prompt:";
    if (!from_database && !CheckDrivePaths(descriptor_in_zip)) return closed();
    if (!PathExists(source))
        return fail("The game's %s isn't there: %s", c_is_image ? "hard disk image" : "folder or ZIP", source);
    save_folder = MakeSaveFolderPath(save_files_folder, game.fields.name, SaveFolderHash());
    if (!MakeDirectories(save_folder)) return fail("Unable to make the game's folder %s%s", save_folder, "");
    settings_path = JoinPath(save_folder, "Settings.ini");
    if (PathExists(settings_path) && !settings.Load(settings_path)) {
        Log::Print("Ignoring the game settings %s: %s", settings_path.c_str(), settings.error.c_str());
        settings.Clear();
    }
    merged = game;
    merged.Overlay(settings);
    if (source_is_zip || !write_back_into_game_folder) {
        changes_in_save_folder = true;
        folder_read_only = false;
    } else if (c_is_image) {
        changes_in_save_folder = folder_read_only = false;
    } else {
        const bool writable = IsFolderWritable(source);
        changes_in_save_folder = folder_read_only = !writable;
    }
    if (!LockMachine()) {
        if (error.empty())
            SetError("%s already runs on %d machines of this computer", game.fields.name.c_str(), int(kMaxMachines));
        return closed();
    }
    open = true;
    return true;
}

bool GameSession::LockMachine() {
    error.clear();
    const bool into_save_folder = changes_in_save_folder;
    const std::string lock_folder =
        into_save_folder ? "" : PrivateLockFolder(JoinPath(ParentPath(temp_folder), "locks"));
    const std::string hash = LockHash();
    for (uint32_t n = 1; n <= kMaxMachines; ++n) {
        const std::string candidate = n == 1 ? save_folder : JoinPath(save_folder, FormatString("Machine %u", n));
        if (FolderDisk::IsOpenElsewhere(candidate)) continue;
        if (!into_save_folder && !lock_folder.empty()) {
            const std::string lock = JoinPath(lock_folder, FormatString("korvane-%s-%u.lock", hash.c_str(), n));
            if (TakeLockFile(lock)) {
                lock_file_path = lock;
            } else if (IsLockFileHeld(lock)) {
                continue;
            }
        }
        machine_number = n;
        machine_folder = candidate;
        if (n > 1) {
            changes_in_save_folder = true;
            Log::Print("%s runs as machine %u on this computer, its changes stay in %s", game.fields.name.c_str(), n,
                       machine_folder.c_str());
        }
        if (!MakeDirectories(machine_folder))
            return SetError("Unable to make the machine's folder %s", candidate.c_str());
        return true;
    }
    return false;
}

void GameSession::Close() {
    if (!lock_file_path.empty()) {
        ReleaseLockFile(lock_file_path);
        lock_file_path.clear();
    }
    open = false;
    machine_number = 1;
    game.Clear();
    settings.Clear();
    merged.Clear();
    descriptor_path.clear();
    game_folder.clear();
    save_files_folder.clear();
    disk_save_files_folder.clear();
    temp_folder.clear();
    save_folder.clear();
    machine_folder.clear();
    settings_path.clear();
    source.clear();
    source_is_zip = c_is_image = false;
    zip_root.clear();
    renames.clear();
    patches.clear();
    from_database = sound_from_copy = sound_default = false;
    msdos_package_path.clear();
    ultrasound_package_path.clear();
    glide_path.clear();
    copy_has_voodoo_files = false;
    chosen_program = -1;
    changes_in_save_folder = folder_read_only = false;
}

bool GameSession::SaveSettings(const GameDescriptor& descriptor) {
    if (!open || settings_path.empty()) return false;
    if (descriptor.IsEmpty()) return ForgetSettings();
    MakeDirectories(save_folder);
    if (!descriptor.Save(settings_path)) return SetError("Unable to write the game settings %s", settings_path.c_str());
    settings = descriptor;
    merged = game;
    merged.Overlay(settings);
    return true;
}

bool GameSession::ForgetSettings() {
    if (!open) return false;
    if (!settings_path.empty()) DeleteFileUtf8(settings_path);
    for (const char* system : {"FreeDOS", "MS-DOS"}) {
        const std::string folder = JoinPath(machine_folder, system);
        for (const char* name : {"CONFIG.SYS", "AUTOEXEC.BAT"}) {
            DeleteFileUtf8(JoinPath(folder, name));
            DeleteFileUtf8(JoinPath(JoinPath(folder, ".base"), name));
        }
    }
    settings.Clear();
    merged = game;
    return true;
}

int GameSession::GetSystem() const {
    if (merged.IsSet("dos", "system")) return merged.fields.system == 1 ? 1 : 0;
    return msdos_package_path.empty() ? 0 : 1;
}

std::string GameSession::GetKeyboardLayout() const {
    if (!merged.fields.keyboard.empty()) return merged.fields.keyboard;
    if (!keyboard_fallback.empty()) return keyboard_fallback;
    return "us";
}

std::string GameSession::GetSystemName() const {
    if (c_is_image) return "DOS in its image";
    // The FreeDOS built into this program: its kernel and shell.
    if (GetSystem() == 0) return "FreeDOS, kernel 2040, FreeCOM 0.82 pl 3";
    return "MS-DOS";
}

std::string GameSession::DescriptorSavePath() const {
    if (zip_root.empty()) return source;
    std::string root = zip_root;
    while (!root.empty() && (root.back() == '/' || root.back() == '\\')) root.pop_back();
    return source + "/" + root;
}

std::string GameSession::GetWorkingImagePath() const {
    if (c_is_image && (changes_in_save_folder || EndsWithNoCase(source, ".chd")))
        return JoinPath(machine_folder, "C.hdd");
    return std::string();
}

std::string GameSession::GetSavesPath() const {
    if (c_is_image) return GetWorkingImagePath().empty() ? ParentPath(source) : machine_folder;
    return changes_in_save_folder ? JoinPath(machine_folder, "Saves") : source;
}

std::string GameSession::SystemFolderName() const {
    return JoinPath(machine_folder, GetSystem() == 1 ? "MS-DOS" : "FreeDOS");
}
