/*
 * Carries one game from a launch request to a mounted C: disk and back to nothing. Open gets a
 * descriptor, finds the game's files, lays the per-game settings over the descriptor and claims a
 * machine number; Mount then builds the disk from `merged`, and Close resets the session. `game`
 * stays as the descriptor has it, `settings` holds the user's part, and `merged` is made anew from
 * both. The flag changes_in_save_folder, settled by Open, LockMachine and Mount, decides whether
 * the game's writes end up in its own folder or in the save folder. Failures go through SetError,
 * which leaves the text in `error`.
 */
#include "dos/game_session.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "dos/builtin_disk.h"
#include "dos/dos_startup.h"
#include "drive/fat_image.h"
#include "drive/folder_disk.h"
#include "drive/glide_driver.h"
#include "drive/hard_disk_image.h"
#include "drive/save_folders.h"
#include "drive/zip_archive.h"
#include "base/host_files.h"
#include "base/log.h"
#include "base/string_util.h"

namespace {

// Eight upper-case hexadecimal digits that become part of save folder and lock file names.
// Changing the text that is hashed, or this format, gives a game another save folder, and its
// earlier saves are no longer found there.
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
    // lstat doesn't follow a symbolic link, so a link to a folder fails the folder test here,
    // wherever it leads.
    if (folder.empty() || ::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // The mask takes in reading and entering by others as well as writing: mode 0700 leaves 0 and
    // passes, mode 0755 leaves 055 and fails.
    return st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

// Prefers the session's runtime folder and falls back to one made here. An empty result means no
// private folder was found, and LockMachine then goes on without lock files.
std::string PrivateLockFolder(const std::string& fallback) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && IsPrivateFolder(runtime)) return runtime;
    if (!fallback.empty()) {
        // MakeDirectories makes the parent alone, so that the folder itself is created with mode
        // 0700. The result of mkdir isn't looked at, because another copy may have made the folder
        // a moment earlier: the test below decides in either case.
        if (!PathExists(fallback)) {
            MakeDirectories(ParentPath(fallback));
            ::mkdir(fallback.c_str(), 0700);
        }
        if (IsPrivateFolder(fallback)) return fallback;
    }
    return std::string();
}

// Returns false so that a failing method can end with "return SetError(...)". The message goes to
// the log as well as into `error`.
bool GameSession::SetError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    error = FormatStringV(format, args);
    va_end(args);
    Log::Print("%s", error.c_str());
    return false;
}

std::string GameSession::SaveFolderHash() const {
    return SaveFolderHashOf(CanonicalHostPath(source), game.fields.name);
}

// The name is part of the text, so two descriptors for one folder with different names keep
// separate saves. The ZIP's inner folder joins in when there is one: "/g/A.zip|DISK/|Name" against
// "/g/A.zip|Name".
std::string GameSession::SaveFolderHashOf(const std::string& path, const std::string& name) const {
    return Crc32Text(zip_root.empty() ? path + "|" + name : path + "|" + zip_root + "|" + name);
}

// The game's files themselves, not a spelling of their path: two copies of
// the program that reach one folder through a bind mount still share it.
std::string GameSession::LockHash() const {
    // The game's name is left out on purpose of sharing: two descriptors that use the same files
    // get the same lock and so don't write to them at once. The canonical path stands in when the
    // host gives no identity.
    std::string identity = HostFileIdentity(source);
    if (identity.empty()) identity = CanonicalHostPath(source);
    return Crc32Text(identity + "|" + zip_root);
}

// Writes a small descriptor as text and sends it through the ordinary parser, so that a bare
// program or a prompt goes the same way as a real descriptor from here on. The path given to Parse
// names a file that isn't created.
bool GameSession::MakeDescriptor(const GameLaunchRequest& request) {
    const std::string request_path = StripTrailingSeparators(request.path);
    // Named after the folder or archive itself, so that "game/.", "./game"
    // and a link to it name one game and find one save folder.
    const std::string name = StripSuffixNoCase(FileNameOf(CanonicalHostPath(request_path)), ".zip");
    std::string text = "[korvane]\nversion = 1\n\n[game]\nname = " + name + "\n";
    std::string as_path;
    if (request.target == "prompt:") {
        // The prompt gets the files in a folder of their own: a host folder "My Game" appears as
        // C:\MYGAME. A single program has its folder laid out as the root of C: instead, so its
        // name alone is enough for exe.
        text += "folder = C:\\" + MakeGameFolderName(name) + "\n";
        as_path = JoinPath(request.path, name + ".krvx");
    } else {
        const std::string program = request.target.substr(4);
        text += "folder = C:\\\n\n[run]\nexe = " + program + "\n";
        as_path = JoinPath(request.path, program + ".krvx");
    }
    if (!game.Parse(&as_path, text.data(), text.size())) return SetError("%s: %s", name.c_str(), game.error.c_str());
    // Relative paths in a descriptor start at game_folder, and for an archive that is the folder
    // it lies in. `source` is still empty here, FindSource fills it in next.
    game_folder = EndsWithNoCase(request_path, ".zip") ? ParentPath(request_path) : request_path;
    return true;
}

bool GameSession::ApplyDatabaseMatch(const GameLaunchRequest& request) {
    const std::string id = request.target.substr(3);
    GameScanner scanner;
    std::vector<DatabaseMatch> matches;
    // A request made by a scan brings its match along and saves a second scan. One that has the id
    // alone is scanned for here, and the id must still turn up.
    if (request.from_database)
        matches.push_back(request.match);
    else
        scanner.Scan(request.path, matches);
    const DatabaseMatch* found = nullptr;
    // Both indexes are checked because both are used below, the game's for the descriptor and the
    // release's for the fragment, renames and patches. `found` points into `matches`, which must
    // not change while it is in use.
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
    // A release's fragment is a partial descriptor laid over the game's own. It is parsed
    // separately under a header put in front of it, and a fragment that doesn't parse fails the
    // whole match.
    if (release.fragment) {
        std::string fragment = kDatabaseFragmentHeader;
        std::vector<std::string> lines;
        SplitString(release.fragment, '\n', lines, true);
        bool in_sound = false, has_sound = false;
        for (const std::string& line : lines) {
            // The flag follows the section headers, and has_sound remembers a [sound] section even
            // when its lines are dropped. With "[run]", "exe = A.EXE", "[sound]" and one sound
            // line, and config files that don't match, the first two lines stay, the last two go,
            // and sound_default becomes true.
            if (!line.empty() && line[0] == '[') in_sound = line == "[sound]";
            has_sound = has_sound || in_sound;
            if (in_sound && !found->config_files_match) continue;
            fragment += line + "\n";
        }
        // The start report speaks of the sound settings only when the
        // fragment has some: one that only names the release's program
        // leaves the game's own.
        sound_from_copy = has_sound && found->config_files_match;
        sound_default = has_sound && !found->config_files_match;
        GameDescriptor overlay;
        if (!overlay.Parse(&as_path, fragment.data(), fragment.size()))
            return SetError("%s: %s", as_path.c_str(), overlay.error.c_str());
        game.Overlay(overlay);
    }
    copy_has_voodoo_files = found->has_3dfx_files;
    scanner.GetRenames(found->release, renames);
    scanner.GetPatches(found->release, patches);
    // Trailing slashes go first, so that zip_root ends in exactly one: "GAME//" and "GAME" both
    // give "GAME/". The save folder and lock hashes contain this text and would differ otherwise.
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
    // Open leaves out FindSource and CheckDrivePaths when this is set: `source` and game_folder
    // are already known, and the descriptor came from the built-in database.
    from_database = true;
    return true;
}

bool GameSession::FindSource(const GameLaunchRequest& request) {
    // True for a descriptor read from inside an archive. Such a descriptor can't be allowed
    // outside paths, whatever the user said.
    const bool in_zip = !request.target.empty() && !StartsWith(request.target, "exe:") && request.target != "prompt:";
    std::string written = game.GetValue("game", "source");
    if (!written.empty()) {
        std::string path = StripTrailingSeparators(ToForwardSlashes(written));
        std::string why;
        if (!CheckDescriptorPath(game_folder, path, "[game] source", outside_paths != 0, why, in_zip,
                                 &source_outside)) {
            // Marks a refusal that the user's permission could lift. A descriptor in a ZIP can't
            // get that permission, so its refusal isn't marked.
            outside_refused = source_outside && !in_zip;
            return SetError("%s", why.c_str());
        }
        const bool absolute = IsAbsoluteHostPath(path);
        const std::string upper = ToUpperAscii(path);
        const size_t at = upper.find(".ZIP/");
        // A source may name a folder inside an archive. "GAMES.ZIP/DOOM" has ".ZIP/" at 5, so
        // zip_root is the text from 10 on plus a slash, "DOOM/", and the path is cut to its first
        // 9 characters, "GAMES.ZIP". A real host folder whose name ends in .zip is found by the
        // existence test and stays whole.
        if (at != std::string::npos && !PathExists(absolute ? path : JoinPath(game_folder, path))) {
            zip_root = path.substr(at + 5) + "/";
            path = path.substr(0, at + 4);
        }
        source = absolute ? path : ResolveUnderFolder(game_folder, path);
    } else {
        // Without a written source, a descriptor file stands for the folder it lies in. For a ZIP
        // member, a program or the prompt, the requested archive or folder itself holds the game.
        source = request.target.empty() ? game_folder : StripTrailingSeparators(request.path);
    }
    return true;
}

// Runs before the settings are loaded and looks at the descriptor's own values. It stops at the
// first path that is refused, and besides the verdict it notes which allowed paths lead outside,
// for the floppies together and for the hard disks by slot.
bool GameSession::CheckDrivePaths(bool in_zip) {
    const bool allow = outside_paths != 0;
    auto refuse = [&](bool outside, const std::string& why) {
        outside_refused = outside && !in_zip;
        return SetError("%s", why.c_str());
    };
    static const char* const kLists[] = {"floppy_a", "floppy_b", "cdrom"};
    for (const char* key : kLists) {
        std::vector<std::string> items;
        SplitList(game.GetValue("drives", key), items);
        std::string why;
        for (const std::string& item : items) {
            bool outside = false;
            if (!CheckDescriptorPath(game_folder, item, std::string("[drives] ") + key, allow, why, in_zip, &outside))
                return refuse(outside, why);
            // The first six characters cover floppy_a and floppy_b in one test. One outside image
            // is enough to mark them both.
            if (outside && std::strncmp(key, "floppy", 6) == 0) floppies_outside = true;
        }
    }
    static const char* const kDisks[] = {"hdd_primary_slave", "hdd_secondary_slave"};
    for (int i = 0; i < 2; ++i) {
        const std::string item = game.GetValue("drives", kDisks[i]);
        std::string why;
        bool outside = false;
        if (!item.empty() &&
            !CheckDescriptorPath(game_folder, item, std::string("[drives] ") + kDisks[i], allow, why, in_zip, &outside))
            return refuse(outside, why);
        // The two slaves are slots 1 and 3 of the four: i = 0 gives 1 and i = 1 gives 3. An empty
        // entry stores false.
        slot_outside[i * 2 + 1] = outside;
    }
    return true;
}

bool GameSession::Open(const GameLaunchRequest& request, const std::string& save_files, const std::string& temp,
                       bool write_back_into_game_folder, const std::string& msdos_package,
                       const std::string& ultrasound_package, const std::string& glide,
                       const std::string& disk_save_files) {
    // Starting from Close lets one session object open game after game without values left from
    // the last one. The arguments are read after it, so they must not refer to the session's own
    // strings, which are empty by then.
    Close();
    error.clear();
    // A package path that doesn't exist counts as no package. GetSystem relies on this: a
    // non-empty MS-DOS path makes MS-DOS the default.
    msdos_package_path = !msdos_package.empty() && PathExists(msdos_package) ? msdos_package : "";
    ultrasound_package_path = !ultrasound_package.empty() && PathExists(ultrasound_package) ? ultrasound_package : "";
    glide_path = !glide.empty() && PathExists(glide) ? glide : "";
    descriptor_path = request.path;
    // Only a descriptor the user opened, and only with the user's word.
    outside_paths = request.target.empty() && request.opened_directly ? request.outside_paths : 0;
    save_files_folder = save_files.empty() ? "" : StripTrailingSeparators(save_files);
    disk_save_files_folder = disk_save_files.empty() ? save_files_folder : StripTrailingSeparators(disk_save_files);
    temp_folder = temp.empty() ? "" : StripTrailingSeparators(temp);

    const std::string& target = request.target;
    bool ok = true;
    // The target's prefix picks where the descriptor comes from: the database, a text made here, a
    // ZIP member, or a file on the host. Whichever it is, `game` and game_folder are set
    // afterwards or `ok` is false.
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
        // Close resets outside_refused along with the rest, so it is saved and put back too. The
        // caller can then still tell a refused outside path from other failures.
        std::string kept = error;
        const bool refused = outside_refused;
        Close();
        error = kept;
        outside_refused = refused;
        return false;
    };
    if (!ok) return closed();
    // Passes two strings on whatever the format is, so a format with one real value ends in a
    // spare %s that gets an empty string.
    auto fail = [&](const char* format, const std::string& a, const std::string& b) {
        SetError(format, a.c_str(), b.c_str());
        return closed();
    };
    if (!from_database && !FindSource(request)) return closed();
    source_is_zip = EndsWithNoCase(source, ".zip");
    // A folder can carry an image's file name, so the directory test has the last word. An image
    // brings its own layout of C:, which is why it needs no folder in [game].
    c_is_image = IsHardDiskImage(source.c_str()) && !IsDirectory(source);
    if (!c_is_image && !game.IsSet("game", "folder"))
        return fail("%s: no folder in [game], the game's folder on C: such as C:\\GAME, or C:\\ for the root%s",
                    FileNameOf(target.empty() || StartsWith(target, "db:") ? request.path : target), "");
    const bool descriptor_in_zip = !target.empty() && !StartsWith(target, "exe:") && target != "prompt:";
    if (!from_database && !CheckDrivePaths(descriptor_in_zip)) return closed();
    if (!PathExists(source))
        return fail("The game's %s isn't there: %s", c_is_image ? "hard disk image" : "folder or ZIP", source);
    // Save folders were once named after the path as it was typed; one
    // made that way for this spelling is brought over.
    const bool made_up = StartsWith(target, "exe:") || target == "prompt:";
    // A descriptor made here takes its name from the canonical path, so the typed spelling must be
    // worked out again to find the older folder. A real descriptor has its name written in it, and
    // the two are the same.
    const std::string typed_name =
        made_up ? StripSuffixNoCase(FileNameOf(StripTrailingSeparators(request.path)), ".zip") : game.fields.name;
    // The first path is the old spelling's folder, the second the one named after the canonical
    // path. From here on save_folder is what AdoptSaveFolder settles on.
    save_folder =
        AdoptSaveFolder(MakeSaveFolderPath(save_files_folder, typed_name, SaveFolderHashOf(source, typed_name)),
                        MakeSaveFolderPath(save_files_folder, game.fields.name, SaveFolderHash()));
    if (!MakeDirectories(save_folder)) return fail("Unable to make the game's folder %s%s", save_folder, "");
    settings_path = JoinPath(save_folder, "Settings.ini");
    // Damaged settings don't keep the game from starting. They are cleared because a failed load
    // may have read part of them, and that part would go into `merged` below.
    if (PathExists(settings_path) && !settings.Load(settings_path)) {
        Log::Print("Ignoring the game settings %s: %s", settings_path.c_str(), settings.error.c_str());
        settings.Clear();
    }
    // The order matters: the settings are laid over the descriptor and win where both set a key.
    merged = game;
    merged.Overlay(settings);
    // A source outside the descriptor's folder is only read unless the user
    // allowed writing: its changes stay in the save folder, as a ZIP's do.
    if (source_is_zip || !write_back_into_game_folder || SourceReadOnly()) {
        // Here the save folder is used by rule, not because writing failed, so folder_read_only
        // stays false and ReportStart doesn't call the folder read-only.
        changes_in_save_folder = true;
        folder_read_only = false;
    } else if (c_is_image) {
        changes_in_save_folder = folder_read_only = false;
    } else {
        const bool writable = IsFolderWritable(source);
        // Without write access the changes go to the save folder, and the second flag makes
        // ReportStart tell the user so.
        changes_in_save_folder = folder_read_only = !writable;
    }
    // Comes last because the lock depends on what was settled above: the save folder, the source
    // and where the changes go.
    if (!LockMachine()) {
        // LockMachine leaves `error` empty when it ran out of machine numbers and fills it when a
        // folder couldn't be made. This tells the two apart.
        if (error.empty())
            SetError("%s already runs on %d machines of this computer", game.fields.name.c_str(), int(kMaxMachines));
        return closed();
    }
    open = true;
    return true;
}

// Claims the lowest machine number that isn't in use. A save folder open in another copy is passed
// over, and when the game's own folder is to be written, a lock file guards that as well, since
// several save folders may belong to the same files.
bool GameSession::LockMachine() {
    error.clear();
    const bool into_save_folder = changes_in_save_folder;
    // The per-process temporary folder's parent is shared by every running
    // copy; without one, only $XDG_RUNTIME_DIR can hold the locks.
    const std::string fallback =
        temp_folder.empty() ? "" : JoinPath(ParentPath(StripTrailingSeparators(temp_folder)), "locks");
    // Changes that go to the save folder don't touch the game's files, so no lock file is wanted
    // and IsOpenElsewhere is enough.
    const std::string lock_folder = into_save_folder ? "" : PrivateLockFolder(fallback);
    const std::string hash = LockHash();
    for (uint32_t n = 1; n <= kMaxMachines; ++n) {
        // The first machine uses the save folder itself, later ones a subfolder such as "Machine
        // 2". A game that runs once at a time therefore keeps its saves in one place.
        const std::string candidate = n == 1 ? save_folder : JoinPath(save_folder, FormatString("Machine %u", n));
        if (FolderDisk::IsOpenElsewhere(candidate)) continue;
        if (!into_save_folder && !lock_folder.empty()) {
            const std::string lock = JoinPath(lock_folder, FormatString("korvane-%s-%u.lock", hash.c_str(), n));
            // There are three outcomes. A lock that is taken is remembered for Close, one held by
            // another copy moves on to the next number, and one that can't be made at all doesn't
            // stop the game: it goes on without it.
            if (TakeLockFile(lock)) {
                lock_file_path = lock;
            } else if (IsLockFileHeld(lock)) {
                continue;
            }
        }
        machine_number = n;
        machine_folder = candidate;
        // Machine 1 may be writing to the game's folder, so the others are kept off it and collect
        // their changes in their own folder.
        if (n > 1) {
            changes_in_save_folder = true;
            Log::Print("%s runs as machine %u on this computer, its changes stay in %s", game.fields.name.c_str(), n,
                       machine_folder.c_str());
        }
        // A failure here can leave a lock file taken. Open then closes the session, and Close
        // releases it.
        if (!MakeDirectories(machine_folder))
            return SetError("Unable to make the machine's folder %s", candidate.c_str());
        return true;
    }
    // Reached when all numbers are in use, with `error` still empty for Open to notice.
    return false;
}

// Can be called at any time and more than once, because the pointers are set to null after the
// delete. unpack_folder is non-empty here when Mount stopped before handing it to the disk; after
// a successful Mount the disk holds that path.
void GameSession::ReleaseDisks() {
    delete c_disk;
    c_disk = nullptr;
    for (FolderDisk*& disk : slot_disks) {
        delete disk;
        disk = nullptr;
    }
    if (!unpack_folder.empty()) {
        DeleteFolderRecursive(unpack_folder);
        unpack_folder.clear();
    }
}

void GameSession::Close() {
    // The disks go before the lock and before the packages below: another copy must not claim the
    // game's folder while this one's disk is still there, and the disks use the MS-DOS package's
    // data.
    ReleaseDisks();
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
    msdos = ImportedMsDos();
    msdos_loaded = false;
    ultrasound = ImportedUltraSound();
    ultrasound_loaded = false;
    glide_driver.clear();
    glide_driver_name.clear();
    glide_checked = false;
    copy_has_voodoo_files = false;
    // -1 stands for no choice, and the descriptor's run_voodoo decides then. 0 and 1 override it.
    chosen_program = -1;
    changes_in_save_folder = folder_read_only = false;
    outside_paths = 0;
    source_outside = floppies_outside = outside_refused = false;
    for (bool& slot : slot_outside) slot = false;
    game_files_folder.clear();
    floppy_a.clear();
    floppy_b.clear();
    cdroms.clear();
    for (std::string& slot : slot_paths) slot.clear();
    recovery.Clear();
    left_out = 0;
    snapshot_valid = false;
    program = 0;
    runs_voodoo = voodoo_program = needs_driver = false;
    glide_notice = GameNotice();
    kept_config = false;
    config_sys.clear();
    autoexec_bat.clear();
    merged_config_files.clear();
}

// The new settings reach `merged` at once, but a disk that is already mounted was built from the
// old ones and changes at the next Mount.
bool GameSession::SaveSettings(const GameDescriptor& descriptor) {
    if (!open || settings_path.empty()) return false;
    // Empty settings remove the file instead of writing an empty one. This goes through
    // ForgetSettings and so drops the kept CONFIG.SYS and AUTOEXEC.BAT too.
    if (descriptor.IsEmpty()) return ForgetSettings();
    MakeDirectories(save_folder);
    // `settings` is replaced after the file has been written, so a failed save leaves the session
    // with what the disk still holds.
    if (!descriptor.Save(settings_path)) return SetError("Unable to write the game settings %s", settings_path.c_str());
    settings = descriptor;
    merged = game;
    merged.Overlay(settings);
    return true;
}

bool GameSession::ForgetSettings() {
    if (!open) return false;
    if (!settings_path.empty()) DeleteFileUtf8(settings_path);
    // Both systems' folders are gone through, whichever is in use, since the settings being
    // dropped may themselves have chosen the system. The kept file and its .base copy go together,
    // because MergeConfigSys reads the one against the other.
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

// 1 is MS-DOS and 0 FreeDOS. A system named in the descriptor or settings wins, even when MS-DOS
// was never imported: Mount reports that. With none named, an imported MS-DOS is taken if there is
// one.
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
    // Gives the form FindSource splits again at ".ZIP/": "GAMES.ZIP" with zip_root "DOOM/" becomes
    // "GAMES.ZIP/DOOM".
    return source + "/" + root;
}

// Names the copy of the image the machine works on. An empty result means the image is written in
// place, or that C: isn't an image. A .chd gets a working copy even when changes may go back to
// the game's folder.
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
    // Separate folders keep changes to one system's files from being laid over the other when the
    // user switches.
    return JoinPath(machine_folder, GetSystem() == 1 ? "MS-DOS" : "FreeDOS");
}

// A relative path is looked for beside the descriptor first and then among the unpacked files of a
// ZIP, so a disc image may lie next to the archive or in it. Mount must have set game_files_folder
// before for the second place to count.
bool GameSession::CheckPath(const std::string& path, std::string& resolved) {
    const bool absolute = IsAbsoluteHostPath(path);
    resolved = absolute ? path : ResolveUnderFolder(game_folder, path);
    if (PathExists(resolved)) return true;
    if (source_is_zip && !absolute && !game_files_folder.empty()) {
        const std::string inside = ResolveUnderFolder(game_files_folder, path);
        if (PathExists(inside)) {
            resolved = inside;
            return true;
        }
    }
    return SetError("%s isn't there: %s", game.fields.name.c_str(), path.c_str());
}

// Takes an open session to a finished C: disk. The order is fixed: unpack, put kept saves back,
// resolve the drives, recover what the last session left, then build. Each step can change the
// host files the next one reads. Mounting again first releases the earlier disks.
bool GameSession::Mount(const MachineConfig& machine) {
    if (!open) return SetError("No game is open");
    ReleaseDisks();
    error.clear();
    recovery.Clear();
    recoveries.clear();
    merged_config_files.clear();
    kept_config = false;
    left_out = 0;
    auto failed = [this]() {
        ReleaseDisks();
        return false;
    };
    if (source_is_zip) {
        unpack_folder = JoinPath(temp_folder, FileNameOf(save_folder));
        // A folder left there by an earlier run would mix its files with the ones unpacked now.
        DeleteFolderRecursive(unpack_folder);
        Log::Print("Unpacking %s to %s", source.c_str(), unpack_folder.c_str());
        ZipArchive zip;
        if (temp_folder.empty() || !MakeDirectories(unpack_folder) || !zip.Open(source) ||
            !zip.ExtractAll(unpack_folder)) {
            ReleaseDisks();
            return SetError("Unable to unpack the game's ZIP: %s", source.c_str());
        }
        // With an inner folder, the game's files are the part of the archive below it. The whole
        // archive is unpacked either way.
        game_files_folder = zip_root.empty() ? unpack_folder : ResolveUnderFolder(unpack_folder, zip_root);
    } else {
        game_files_folder = source;
    }
    saves_merge_error.clear();
    if (!c_is_image && !changes_in_save_folder) {
        // Saves kept while the game's folder couldn't be written go into it
        // now; until they can, they stay laid over it and take the changes.
        const std::string saves = JoinPath(machine_folder, "Saves");
        std::string why;
        // A link named Saves isn't merged: its files belong to wherever it leads.
        if (IsDirectory(saves) && !IsLink(saves)) {
            if (FolderDisk::MergeOverlay(saves, game_files_folder, why)) {
                Log::Print("%s: the saves kept in %s while its folder was read-only are written into it",
                           game.fields.name.c_str(), saves.c_str());
            } else {
                // From here on this session behaves like one with a read-only folder:
                // BuildGameDisk lays the saves over the game and sends new writes to them.
                // ReportStart shows the reason kept in saves_merge_error.
                changes_in_save_folder = true;
                saves_merge_error = why;
                Log::Print("%s: the saves kept in %s can't be written into its folder (%s): they stay there",
                           game.fields.name.c_str(), saves.c_str(), why.c_str());
            }
        }
    }
    floppy_a.clear();
    floppy_b.clear();
    cdroms.clear();
    std::string resolved;
    // Taken from `merged`, so drives named in the settings count as well. One missing image stops
    // the mount before a disk for C: is built.
    for (const std::string& path : merged.fields.floppy_a) {
        if (!CheckPath(path, resolved)) return failed();
        floppy_a.push_back(resolved);
    }
    for (const std::string& path : merged.fields.floppy_b) {
        if (!CheckPath(path, resolved)) return failed();
        floppy_b.push_back(resolved);
    }
    for (const std::string& path : merged.fields.cdrom) {
        if (!CheckPath(path, resolved)) return failed();
        while (resolved.size() > 2 && (resolved.back() == '/' || resolved.back() == '\\')) resolved.pop_back();
        // An image file lying in a drive's root is accepted: the test is for folders.
        if (IsDirectory(resolved) && (resolved.size() < 4 || ParentPath(resolved) == resolved)) {
            SetError("A drive's root can't be the game's CD: %s", resolved.c_str());
            return failed();
        }
        cdroms.push_back(resolved);
    }
    for (int k = 0; k < 4; ++k) {
        slot_paths[k].clear();
        const std::string& named = merged.fields.hard_disks[k];
        if (named.empty()) continue;
        slot_paths[k] = IsAbsoluteHostPath(named) ? named : ResolveUnderFolder(game_folder, named);
        if (!PathExists(slot_paths[k])) {
            SetError("The game's hard disk isn't there: %s", slot_paths[k].c_str());
            return failed();
        }
        // An image file is used as it is, and its path is all that is kept. Anything else, such as
        // a folder, becomes a disk of its own with its own save folder, and its recovery report
        // joins the list for ReportStart.
        if (!IsHardDiskImage(slot_paths[k].c_str()) || IsDirectory(slot_paths[k])) {
            std::string why;
            slot_disks[k] =
                FolderDisk::OpenGameDisk(slot_paths[k], disk_save_files_folder, temp_folder, why, SlotReadOnly(k));
            if (!slot_disks[k]) {
                SetError("%s", why.c_str());
                return failed();
            }
            WriteBackReport copy;
            copy.Assign(slot_disks[k]->report);
            recoveries.push_back(std::move(copy));
        }
    }
    machine_snapshot = machine;
    snapshot_valid = true;
    // An image has its own DOS and files, so nothing is built: it takes slot 0, and c_disk stays
    // null.
    if (c_is_image) {
        slot_paths[0] = source;
        return true;
    }
    if (GetSystem() == 1) {
        if (msdos_package_path.empty()) {
            SetError("This game needs MS-DOS, and none has been imported: import your own MS-DOS setup disks first");
            return failed();
        }
        // The package is checked once per session and kept for later mounts. After a failure
        // `msdos` is made empty again, so that a half-read package isn't taken for a good one.
        if (!msdos_loaded) {
            std::string why;
            if (!CheckMsDosImport(msdos_package_path, msdos, why)) {
                msdos = ImportedMsDos();
                SetError("%s", why.c_str());
                return failed();
            }
            msdos_loaded = true;
        }
        if (!merged.fields.dos_version.empty())
            Log::Print("%s: [dos] version is FreeDOS's, MS-DOS sets versions per program with SETVER: ignored",
                       game.fields.name.c_str());
    }
    std::unique_ptr<FolderDisk> disk(new FolderDisk());
    std::vector<WriteBackTarget> targets;
    // Looked for when this machine has no pending changes of its own, so that two sets of changes
    // aren't written back in one mount.
    if (!c_is_image && !changes_in_save_folder && !FolderDisk::HasChanges(machine_folder)) {
        // Changes kept for this folder while it had another path (it was
        // moved while the game ran) go into it where it is now.
        const std::string moved = FolderDisk::FindMovedChanges(save_files_folder, game_files_folder, 1);
        if (!moved.empty()) {
            Log::Print("%s kept the changes of %s from before it moved: writing them back", moved.c_str(),
                       game_files_folder.c_str());
            std::unique_ptr<FatImage> image(new FatImage());
            if (!BuildGameDisk(*image, machine, targets)) return failed();
            // The image's ownership passes to the disk here, as it does in the calls below, so
            // each use starts with a new FatImage.
            if (!disk->Recover(image.release(), targets, moved)) {
                SetError("%s", disk->lastError.c_str());
                return failed();
            }
        }
    }
    // What the last session left must be on the host before the final build reads the folders.
    // Building first would give the game a disk without its latest saves.
    if (FolderDisk::HasChanges(machine_folder)) {
        std::unique_ptr<FatImage> image(new FatImage());
        if (!BuildGameDisk(*image, machine, targets)) return failed();
        if (!disk->Recover(image.release(), targets, machine_folder)) {
            SetError("%s", disk->lastError.c_str());
            return failed();
        }
    }
    std::unique_ptr<FatImage> image(new FatImage());
    // Built again even after a recovery, because the host files may have just changed.
    if (!BuildGameDisk(*image, machine, targets)) return failed();
    // Read now, since release() empties the pointer in the next call.
    const uint32_t skipped = image->skippedCount;
    // The free space is widened to 64 bits before the shift from MB to bytes. The default of 64
    // gives 67108864, while 2048 would already overflow a signed 32-bit number.
    if (!disk->Build(image.release(), targets, machine_folder, uint64_t(merged.fields.free_mb) << 20, source)) {
        SetError("%s", disk->lastError.c_str());
        return failed();
    }
    recovery.Assign(disk->report);
    WriteBackReport first;
    first.source = recovery.source;
    first.writtenBack = recovery.writtenBack;
    first.refused = recovery.refused;
    first.kept = recovery.kept;
    first.filesWritten = recovery.filesWritten;
    first.filesDeleted = recovery.filesDeleted;
    first.foldersChanged = recovery.foldersChanged;
    first.foldersDeleted = recovery.foldersDeleted;
    first.conflictFiles = recovery.conflictFiles;
    first.errors = recovery.errors;
    first.messages = recovery.messages;
    // C:'s report goes in front of those the other hard disks added above, so the user reads about
    // the game's own disk first.
    recoveries.insert(recoveries.begin(), std::move(first));
    if (!glide_notice.title.empty())
        Log::Print("%s: %s%s%s", game.fields.name.c_str(), glide_notice.title.c_str(),
                   glide_notice.message.empty() ? "" : ", ", glide_notice.message.c_str());
    left_out = skipped;
    disk->tempFolder = unpack_folder;
    disk->folderReadOnly = folder_read_only ? 1 : 0;
    disk->changesFolder = GetSavesPath();
    // The disk has the path now. Left set, it would make ReleaseDisks delete the folder itself,
    // next to whatever the disk does with it.
    unpack_folder.clear();
    // Ownership moves to the session at the very end; until here each early return frees the disk
    // through the unique_ptr.
    c_disk = disk.release();
    return true;
}

// Gathers what the two startup files are written from. The argument is the outcome of
// ChooseGlideProgram, not the user's wish, so a 3dfx program that can't run isn't started.
GameDosSetup GameSession::MakeDosSetup(bool runs_voodoo_program) const {
    const int system = GetSystem();
    GameDosSetup setup;
    const DescriptorFields& f = merged.fields;
    setup.msdos = system == 1;
    // Points into the session, so the setup must not be used after Close or a new import.
    setup.imported = system == 1 ? &msdos : nullptr;
    setup.msdos_loaded = system == 1 && msdos_loaded;
    setup.keyboard_layout = GetKeyboardLayout();
    setup.runs_voodoo = runs_voodoo_program;
    setup.memory = f.memory;
    setup.ems_kb = f.ems_kb;
    setup.ems_frame = f.ems_frame;
    setup.files = f.files;
    setup.buffers = f.buffers;
    setup.version = f.dos_version;
    setup.cache = f.cache_on;
    setup.folder = f.folder;
    // A disc can come from outside the descriptor, and the startup files must then reckon with a
    // CD drive too.
    setup.has_cdrom = !f.cdrom.empty() || disc_given;
    setup.exe = f.exe;
    setup.args = f.args;
    setup.voodoo_exe = f.voodoo_exe;
    setup.voodoo_args = f.voodoo_args;
    setup.cwd = f.cwd;
    setup.setup_exe = f.setup_exe;
    setup.setup_args = f.setup_args;
    setup.on_exit_poweroff = f.power_off_on_exit;
    setup.env = f.env;
    setup.config_sys = f.config_sys;
    setup.autoexec = f.autoexec;
    return setup;
}

// Builds C: in layers, where the order decides which copy of a file wins: the game, its saves,
// renames and patches, the changes to the rest of C:, the system, the drivers, the user's system
// changes and last the two startup files. The numbers given with the host folders, 0, 1 and 2,
// match the places in `targets` at the end and must be kept in step.
bool GameSession::BuildGameDisk(FatImage& image, const MachineConfig& machine, std::vector<WriteBackTarget>& targets) {
    const int system = GetSystem();
    const bool hidden = merged.fields.system_files_hidden;
    const uint8_t attributes = hidden ? 2 : 32;
    // Mount loads the package before it gets here. The test guards the uses of msdos below.
    if (system == 1 && !msdos_loaded) return SetError("MS-DOS isn't loaded");
    std::vector<std::string> root_names;
    if (system == 1) {
        root_names = msdos.rootFiles;
        for (std::string& name : root_names) name = ToUpperAscii(name);
        for (const char* name : {"DOS", "KORVANE", "TEMP", "CONFIG.SYS", "AUTOEXEC.BAT"}) root_names.push_back(name);
    } else {
        root_names = {"KERNEL.SYS", "FDCONFIG.SYS", "FREEDOS", "TEMP", "CONFIG.SYS", "AUTOEXEC.BAT"};
    }
    const std::string folder_text = merged.fields.folder;
    // Just the first part is compared: "DOS\GAME" is refused under MS-DOS and "GAMES\DOS" is not.
    // A game in the root of C: has no first part and passes.
    const std::string first = ToUpperAscii(folder_text.substr(0, folder_text.find('\\')));
    for (const std::string& name : root_names)
        if (!first.empty() && first == name)
            return SetError("The game's folder, C:\\%s, is the system's: give it another folder in [game]",
                            folder_text.c_str());
    const std::string saves = JoinPath(machine_folder, "Saves");
    const std::string changes = JoinPath(machine_folder, "C");
    const std::string system_folder = SystemFolderName();
    if (!image.AddGameFolder(game_files_folder, folder_text))
        return SetError("Unable to read the game's files: %s", game_files_folder.c_str());
    if (changes_in_save_folder && IsDirectory(saves) && !image.AddHostFolder(saves, true, 1))
        return SetError("Unable to read the game's saves: %s", saves.c_str());
    // Renames come before patches.
    image.ApplyRenames(renames);
    std::string prefix = ToForwardSlashes(folder_text);
    for (const DatabasePatch& patch : patches) {
        // With the folder "GAMES\DOOM" and the file "A.EXE" the path is "GAMES/DOOM/A.EXE". A game
        // in the root uses the file's name alone.
        const std::string path = prefix.empty() ? patch.file : prefix + "/" + patch.file;
        // The old bytes are passed along with the new ones. A patch that doesn't apply is logged
        // and the game still starts without it.
        if (!image.PatchFile(path, patch.offset, patch.oldBytes, patch.newBytes))
            Log::Print("%s: the release's patch to %s doesn't apply to this copy", game.fields.name.c_str(),
                       patch.file.c_str());
    }
    if (IsDirectory(changes) && !image.AddHostFolder(changes, false, 2))
        return SetError("Unable to read the game's changes to C: %s", changes.c_str());
    image.currentOrigin = 0;
    if (system == 1) {
        if (!image.AddMsDos(msdos.package.data(), msdos.package.size(), hidden, root_names, msdos.systemFiles,
                            !msdos.hasMscdex))
            return SetError("Unable to add %s to the game's disk", msdos.name.c_str());
    } else if (!BuiltInFreeDosPresent()) {
        return SetError("%s", kNoBuiltInFreeDosText);
    } else if (!image.AddFreeDos(hidden, root_names)) {
        return SetError("Unable to add FreeDOS to the game's disk");
    }
    if (machine.gus) {
        // An unusable package costs the game its UltraSound files but not the start. As
        // ultrasound_loaded stays false, it is tried again at the next build.
        if (!ultrasound_loaded && !ultrasound_package_path.empty()) {
            std::string why;
            if (CheckUltraSoundImport(ultrasound_package_path, ultrasound, why)) {
                ultrasound_loaded = true;
            } else {
                ultrasound = ImportedUltraSound();
                Log::Print("%s: %s", game.fields.name.c_str(), why.c_str());
            }
        }
        if (ultrasound_loaded && !image.AddUltraSound(ultrasound.package.data(), ultrasound.package.size()))
            return SetError("Unable to add %s to the game's disk", ultrasound.name.c_str());
    }
    // The same rule picks `choice` in ChooseGlideProgram, and the two must agree. This is the
    // program asked for; runs_voodoo on the next line can still be false when it can't run.
    program = chosen_program == 0 || chosen_program == 1 ? chosen_program : (merged.fields.run_voodoo ? 1 : 0);
    runs_voodoo = ChooseGlideProgram(image, machine);
    if (machine.voodoo) {
        // Runs before the search for GLIDE2X.OVL below, so a substitute in the root isn't mistaken
        // for the game's real driver.
        image.RemoveGlideSubstitutes();
        // A game's own real driver in the root is the one it was made with.
        if (CheckGlideDriver() && image.FindChild(0, "GLIDE2X.OVL") < 0 &&
            !image.AddFileData("GLIDE2X.OVL", glide_driver, attributes))
            return SetError("Unable to add %s to the game's disk", glide_driver_name.c_str());
    }
    // Added over the system's files, so what the user changed there stays in effect.
    if (IsDirectory(system_folder) && !image.AddHostFolder(system_folder, false, 0))
        return SetError("Unable to read the changes to %s: %s", GetSystemName().c_str(), system_folder.c_str());

    const GameDosSetup setup = MakeDosSetup(runs_voodoo);
    config_sys = MakeGameConfigSys(setup);
    autoexec_bat = MakeGameAutoexecBat(setup, machine);
    // The generated text goes along with the merged one, which differs from it once the user has
    // edited the file.
    if (!image.AddFileData("CONFIG.SYS", MergeConfigSys("CONFIG.SYS", config_sys), attributes, &config_sys) ||
        !image.AddFileData("AUTOEXEC.BAT", MergeConfigSys("AUTOEXEC.BAT", autoexec_bat), attributes, &autoexec_bat))
        return SetError("Unable to add the game's configuration");
    image.SetVolumeLabel(game.fields.name);
    // The session keeps the package until Close, after its disks are released.
    image.bootTemplate = system == 1 ? msdos.bootSector : FreeDosBootSector();
    image.FinishTree();

    targets.assign(3, WriteBackTarget());
    targets[0].folder = system_folder;
    // Deletions are recorded for folders that lie over files from elsewhere: a file deleted on C:
    // would otherwise come back from the layer below at the next build. When the game's own folder
    // is written, there is no layer below it.
    targets[0].recordsDeletions = 1;
    targets[0].rootNames = root_names;
    targets[1].folder = changes_in_save_folder ? saves : game_files_folder;
    targets[1].recordsDeletions = changes_in_save_folder ? 1 : 0;
    targets[2].folder = changes;
    return true;
}

bool GameSession::CheckGlideDriver() {
    if (!glide_checked) {
        // Set before the attempt, so a driver that can't be used is tried and logged once per
        // session, not at each build.
        glide_checked = true;
        if (!glide_path.empty() && !LoadGlideDriver(glide_path, glide_driver, &glide_driver_name))
            Log::Print("%s is not a GLIDE2X.OVL Korvane uses", glide_path.c_str());
    }
    return !glide_driver.empty();
}

// Decides whether the 3dfx program runs and, when it can't, says why in glide_notice. It reads the
// finished game files from the image, so renames, patches and saved changes are already taken into
// account.
bool GameSession::ChooseGlideProgram(FatImage& image, const MachineConfig& machine) {
    const DescriptorFields& f = merged.fields;
    const int choice = chosen_program == 0 || chosen_program == 1 ? chosen_program : (f.run_voodoo ? 1 : 0);
    // A database game may list a 3dfx program that this release doesn't have, so the copy's own
    // files are asked as well.
    const bool expected = !f.voodoo_exe.empty() && (!from_database || copy_has_voodoo_files);
    std::string path, bytes;
    bool read = false;
    voodoo_program = false;
    if (expected) {
        if (ResolveProgramOnC(f.folder, f.voodoo_exe, path)) {
            read = image.ReadFile(path, bytes);
            voodoo_program = read;
        } else {
            // A program whose place on C: can't be worked out is taken to be there. Its contents
            // aren't read, so needs_driver stays false for it.
            voodoo_program = true;
        }
    }
    // The program needs a driver from us when it mentions glide2x, isn't such a driver itself and
    // has none of its own in the game.
    needs_driver = read && bytes.find("glide2x") != std::string::npos && !IsVoodooGlideDriver(bytes) &&
                   !HasGameGlideDriver(image, path);
    glide_notice = GameNotice();
    const bool has_voodoo = machine.voodoo != 0;
    if (choice == 1) {
        if (voodoo_program && has_voodoo && (!needs_driver || CheckGlideDriver())) return true;
        // 7 is used when the driver is all that is missing, 6 for the other reasons. A program
        // that is present on a machine without a Voodoo gives 6 and the title about the Pentium.
        glide_notice.type = voodoo_program && has_voodoo ? 7 : 6;
        const std::string file = ProgramFileName(f.voodoo_exe);
        if (f.voodoo_exe.empty())
            glide_notice.title = "The game has no 3dfx program";
        else if (!expected)
            glide_notice.title = "This copy of the game has no 3dfx program";
        else if (!voodoo_program)
            glide_notice.title = file + " isn't in the game";
        else if (!has_voodoo)
            glide_notice.title = "The 3dfx Voodoo needs a Pentium machine";
        else
            glide_notice.title = file + " needs the 3dfx Voodoo driver";
        glide_notice.message =
            !f.exe.empty() ? ProgramFileName(f.exe) + " runs instead" : "The DOS prompt runs instead";
        return false;
    }
    // The ordinary program was chosen, but it may use Glide too. The notice is a warning here: the
    // program still runs, and the result stays false because it isn't the 3dfx one.
    if (has_voodoo && ResolveProgramOnC(f.folder, f.exe, path) && image.ReadFile(path, bytes) &&
        bytes.find("glide2x") != std::string::npos && !IsVoodooGlideDriver(bytes) && !HasGameGlideDriver(image, path) &&
        !CheckGlideDriver()) {
        glide_notice.type = 7;
        glide_notice.title = ProgramFileName(f.exe) + " needs the 3dfx Voodoo driver";
    }
    return false;
}

// Turns the state Open and Mount left behind into messages, and changes nothing in the session. A
// part with nothing to tell adds no notice, so the list may be empty.
void GameSession::ReportStart(std::vector<GameNotice>& out) const {
    out.clear();
    for (const WriteBackReport& r : recoveries) {
        GameNotice n;
        if (r.writtenBack) {
            n.type = 0;
            // Conflicts take the place of the count of written files in the message, as those are
            // the files the user may have to look at.
            n.title = "The last session's changes were saved";
            n.message = r.conflictFiles ? FormatString("%u files in Conflicts", r.conflictFiles)
                                        : FormatString("%u files written back", r.filesWritten);
        } else if (r.refused) {
            n.type = 4;
            n.title = r.kept ? "The last session's disk didn't add up, it goes on as it was left"
                             : "The last session's disk didn't add up, its changes weren't saved";
            n.message = r.messages.empty() ? std::string() : r.messages[0];
        } else {
            continue;
        }
        // Reports of other hard disks have another source and get its file name in front, so the
        // user can tell them from C:'s.
        if (r.source != source) n.message = FileNameOf(r.source) + ": " + n.message;
        out.push_back(n);
    }
    if (machine_number > 1)
        out.push_back(
            {8, FormatString("Machine %u: another Korvane runs this game, so its changes stay here", machine_number),
             machine_folder});
    // One of three reasons is shown for saves going elsewhere. A failed merge also sets
    // changes_in_save_folder but not folder_read_only, so it gets its own text.
    if (folder_read_only)
        out.push_back({1, "The game's folder is read-only: saves go to the save folder", GetSavesPath()});
    else if (!saves_merge_error.empty())
        out.push_back({1,
                       "The saves kept while the game's folder was read-only can't be written into it: they stay "
                       "in the save folder",
                       GetSavesPath() + ": " + saves_merge_error});
    else if (SourceReadOnly())
        out.push_back({1,
                       "The game's files lie outside its descriptor's folder and are only read: saves go to the "
                       "save folder",
                       GetSavesPath()});
    if (from_database)
        out.push_back({2, "Recognised from the game database",
                       game.fields.name + (sound_from_copy ? ", with this copy's sound settings"
                                           : sound_default ? ", with the default sound settings"
                                                           : "")});
    if (left_out > 0)
        out.push_back({3, "Part of the game's folder didn't fit DOS", FormatString("%u items left out", left_out)});
    for (const std::string& name : merged_config_files)
        out.push_back({5, "Your " + name + " changes now apply to its new version", SystemFolderName()});
    if (!glide_notice.title.empty()) out.push_back(glide_notice);
}

// Carries the user's edits over to a newly generated startup file by a merge of three texts: the
// one generated when the edits were made, the edited one and the new one. Nothing is written when
// there are no edits or the generated text is unchanged.
std::string GameSession::MergeConfigSys(const std::string& file_name, const std::string& generated) {
    const std::string system_folder = SystemFolderName();
    const std::string kept_path = JoinPath(system_folder, file_name);
    const std::string base_path = JoinPath(JoinPath(system_folder, ".base"), file_name);
    std::string kept;
    if (!ReadTextFile(kept_path, UINT64_MAX, kept, true)) return generated;
    kept_config = true;
    std::string base;
    // With no base to compare with, the user's file is used whole. The same goes for an unchanged
    // generated text, where there is nothing to bring in.
    if (!ReadTextFile(base_path, UINT64_MAX, base, true) || base == generated) return kept;
    const std::string merged_text =
        MergeConfigText(base, kept, generated, file_name == "CONFIG.SYS" ? "SHELL=" : "KRVRUN");
    // The base moves on after the merged file has been written. If that write fails, the old pair
    // stays and the merge is done again next time; this start uses the merged text in either case.
    if (!WriteFileAtomic(kept_path, merged_text.data(), merged_text.size()) ||
        !WriteFileAtomic(base_path, generated.data(), generated.size()))
        Log::Print("Unable to keep the merged %s in %s", file_name.c_str(), system_folder.c_str());
    bool listed = false;
    // One Mount can build the disk up to three times, so the name may already be in the list.
    for (const std::string& name : merged_config_files) listed = listed || name == file_name;
    if (!listed) merged_config_files.push_back(file_name);
    return merged_text;
}
