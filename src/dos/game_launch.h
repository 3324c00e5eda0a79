#pragma once

// What a dropped, chosen or named path offers to launch: a descriptor, a
// descriptor inside a ZIP file, a game the database recognises, a single
// DOS program or the DOS prompt in a folder.

#include <string>
#include <vector>

#include "dos/game_database.h"

// What a descriptor may name outside its own folder: nothing, files read
// only, or files the game may also change.
enum OutsidePaths : int { kOutsideRefused = 0, kOutsideReadOnly = 1, kOutsideWritable = 2 };

struct GameLaunchRequest {
    std::string path;    // a descriptor file, a ZIP file or a folder
    std::string target;  // "", a ZIP member, "db:" id, "exe:" program or "prompt:"
    bool from_database = false;
    DatabaseMatch match;  // valid when from_database
    // The user opened this descriptor file itself (not found in a folder).
    bool opened_directly = false;
    // Only for a descriptor opened directly, and only with the user's
    // word (a confirmation or a command-line option).
    int outside_paths = kOutsideRefused;
};

bool FindGameTargets(const std::string& path, std::vector<GameLaunchRequest>& requests);
bool FindGamesInPath(const std::string& path, bool offer_prompt, std::vector<GameLaunchRequest>& requests);
std::string GetLaunchRequestLabel(const GameLaunchRequest& request);
bool IsProgramPath(const std::string& path);

// Whether FindGamesInPath asks the database; callers copy the [Game]
// Database setting here first.
void SetGameDatabaseScanning(bool on);
bool GameDatabaseScanning();

// The game's folder name on C: made from a title: letters and digits, upper
// case, at most 8; "GAME" when nothing usable is left.
std::string MakeGameFolderName(const std::string& text);

// A relative path of a descriptor resolved under its folder, finding a
// differently cased host spelling when the exact one is absent.
std::string ResolveUnderFolder(const std::string& base, const std::string& relative);

// Descriptor paths are outside input: a path must name something inside
// `base` (no ".." part, no symbolic link on the way out of it, no absolute
// path elsewhere) unless `allow_outside`. A descriptor inside a ZIP file
// (`in_zip`) never names an absolute path. False with the reason in
// `error`, naming `key`; `outside` tells whether the path leads out of the
// folder, allowed or not.
bool CheckDescriptorPath(const std::string& base, const std::string& relative, const std::string& key,
                         bool allow_outside, std::string& error, bool in_zip = false, bool* outside = nullptr);
bool IsAbsoluteHostPath(const std::string& path);
