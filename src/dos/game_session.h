#pragma once

// The one open game: its descriptor layers (the game's own, the per-game
// settings and the two merged), where its files are, its save folder and
// the machine number that keeps two running copies of the program apart.

#include <cstdint>
#include <string>
#include <vector>

#include "dos/game_descriptor.h"
#include "dos/game_launch.h"
#include "dos/import_packages.h"
#include "drive/folder_disk.h"
#include "machine/machine_model.h"

class FatImage;

// One line of a game's start report. Types: 0 a last session written back,
// 1 read-only folder, 2 database match, 3 items left out, 4 an unusable
// last session, 5 a merged start-up file, 6 no 3dfx program, 7 a missing
// Glide driver, 8 machine 2 or higher.
struct GameNotice {
    uint32_t type = 0;
    std::string title;
    std::string message;
};

class GameSession {
public:
    GameSession() = default;
    ~GameSession() { Close(); }
    GameSession(const GameSession&) = delete;
    GameSession& operator=(const GameSession&) = delete;

    static constexpr uint32_t kMaxMachines = 8;

    bool open = false;
    GameDescriptor game;
    GameDescriptor settings;
    GameDescriptor merged;
    std::string descriptor_path;
    std::string game_folder;
    std::string save_files_folder;
    std::string disk_save_files_folder;
    std::string temp_folder;
    std::string save_folder;
    std::string machine_folder;
    std::string lock_file_path;
    uint32_t machine_number = 1;
    std::string settings_path;
    std::string source;
    bool source_is_zip = false;
    bool c_is_image = false;
    std::string zip_root;
    std::vector<DatabaseRename> renames;
    std::vector<DatabasePatch> patches;
    bool from_database = false;
    bool sound_from_copy = false;
    bool sound_default = false;
    std::string msdos_package_path;
    std::string ultrasound_package_path;
    std::string glide_path;
    // Loaded from the packages once per open game, when a mount needs them.
    ImportedMsDos msdos;
    bool msdos_loaded = false;
    ImportedUltraSound ultrasound;
    bool ultrasound_loaded = false;
    std::string glide_driver;
    std::string glide_driver_name;
    bool glide_checked = false;
    std::string keyboard_fallback;
    bool copy_has_voodoo_files = false;
    int32_t chosen_program = -1;
    bool changes_in_save_folder = false;
    bool folder_read_only = false;
    // Why the saves kept while the folder was read-only stay in Saves.
    std::string saves_merge_error;
    // Paths of the descriptor that lead out of its folder: what the user
    // allowed (OutsidePaths), and what lies outside. Outside files are only
    // read unless the user allowed writing.
    int outside_paths = 0;
    bool source_outside = false;
    bool floppies_outside = false;
    bool slot_outside[4] = {};
    // The open failed only because a path leads out of the folder: the
    // user may allow it and open again.
    bool outside_refused = false;
    // Filled by Mount.
    std::string unpack_folder;
    std::string game_files_folder;
    std::vector<std::string> floppy_a, floppy_b, cdroms;
    // A disc the user put in the drive before the game started (the game's
    // descriptor names none): it counts as the game's CD, so the start-up
    // files load the CD-ROM driver and extension for it.
    bool disc_given = false;
    std::string slot_paths[4];
    FolderDisk* slot_disks[4] = {};
    FolderDisk* c_disk = nullptr;
    WriteBackReport recovery;
    std::vector<WriteBackReport> recoveries;
    uint32_t left_out = 0;
    bool snapshot_valid = false;
    MachineConfig machine_snapshot;
    int32_t program = 0;
    bool runs_voodoo = false;
    bool voodoo_program = false;
    bool needs_driver = false;
    GameNotice glide_notice;
    bool kept_config = false;
    std::string config_sys;
    std::string autoexec_bat;
    std::vector<std::string> merged_config_files;
    std::string error;

    bool Open(const GameLaunchRequest& request, const std::string& save_files, const std::string& temp,
              bool write_back_into_game_folder, const std::string& msdos_package, const std::string& ultrasound_package,
              const std::string& glide, const std::string& disk_save_files);
    bool ApplyDatabaseMatch(const GameLaunchRequest& request);
    bool LockMachine();
    void Close();
    bool SaveSettings(const GameDescriptor& descriptor);
    bool ForgetSettings();
    void ReleaseDisks();

    // Builds the game's drives for a machine of this configuration (the
    // media-loading thread); on false every disk of the mount is released.
    bool Mount(const MachineConfig& machine);
    bool CheckPath(const std::string& path, std::string& resolved);
    // Whether an outside file of the game must be left unchanged.
    bool KeepsOutsideUnchanged() const { return outside_paths != 2; }
    bool SourceReadOnly() const { return source_outside && KeepsOutsideUnchanged(); }
    bool SlotReadOnly(int k) const { return k >= 0 && k < 4 && slot_outside[k] && KeepsOutsideUnchanged(); }
    bool BuildGameDisk(FatImage& image, const MachineConfig& machine, std::vector<WriteBackTarget>& targets);
    std::string MergeConfigSys(const std::string& file_name, const std::string& generated);
    // What the start-up file generators read of this game as its settings
    // stand now.
    GameDosSetup MakeDosSetup(bool runs_voodoo_program) const;
    // Whether the start-up files start the 3dfx program on this machine.
    bool ChooseGlideProgram(FatImage& image, const MachineConfig& machine);
    // An imported Glide driver is there and usable; the file is read once per open game.
    bool CheckGlideDriver();
    void ReportStart(std::vector<GameNotice>& out) const;

    int GetSystem() const;
    std::string GetKeyboardLayout() const;
    std::string GetSystemName() const;
    std::string DescriptorSavePath() const;
    std::string GetSavesPath() const;
    std::string GetWorkingImagePath() const;
    std::string SystemFolderName() const;
    // The hash in the save folder's name, of the canonical path of the
    // game's files, and the one in the machine locks' names, of their
    // device and inode: every spelling of the game's path gives the same.
    std::string SaveFolderHash() const;
    std::string LockHash() const;

    bool SetError(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

private:
    std::string SaveFolderHashOf(const std::string& path, const std::string& name) const;
    bool MakeDescriptor(const GameLaunchRequest& request);
    bool FindSource(const GameLaunchRequest& request);
    bool CheckDrivePaths(bool descriptor_in_zip);
};

// The folder under which machine lock files live: $XDG_RUNTIME_DIR when it
// is ours alone, else the given fallback when that is; empty otherwise.
std::string PrivateLockFolder(const std::string& fallback);
