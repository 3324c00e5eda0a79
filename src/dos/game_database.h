#pragma once

// The built-in game database and the scanner that recognises a known release
// in a folder or ZIP from the sizes and CRC-32 values of its files.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "drive/database_records.h"

struct DatabaseGame {
    const char* id;  // lower-case words joined by '_'; "db:" launch targets use it
    const char* title;
    const char* descriptor;  // a whole descriptor text
};

struct DatabaseRelease {
    uint16_t game;
    uint16_t first_file;
    uint8_t key_files;     // 1 to 3, all present
    uint8_t config_files;  // 0 to 2: the copy's sound set-up is the fragment's
    uint8_t fx_files;      // 0 or 1: the game's 3dfx program
    uint8_t reserved;
    const char* renames;   // "from>to;..." or null
    const char* patches;   // "file offset old new;..." or null
    const char* fragment;  // descriptor text laid over the game's, or null
};

struct DatabaseFile {
    uint32_t size;
    uint32_t crc;
    const char* name;  // upper case, '/' between folders, relative to the game's root
};

struct DatabaseKey {
    uint32_t size;
    uint32_t crc;
    uint16_t release;
};

// One database: the built-in one, or one a test makes. The key index and the
// known sizes are derived from the release and file tables when it is made.
struct GameDatabase {
    const DatabaseGame* games = nullptr;
    size_t game_count = 0;
    const DatabaseRelease* releases = nullptr;
    size_t release_count = 0;
    const DatabaseFile* files = nullptr;
    size_t file_count = 0;
    std::vector<DatabaseKey> keys;      // by size, crc, release
    std::vector<uint32_t> known_sizes;  // sorted, distinct

    void BuildIndex();
};

// The program's database (made once, thread-safe) and the text put in front
// of a release's fragment before it is parsed.
const GameDatabase& BuiltInGameDatabase();
extern const char kDatabaseFragmentHeader[];

struct ScannedFile {
    std::string path;  // relative to the scanned folder, or as stored in the ZIP
    uint32_t size = 0;
    uint32_t crc = 0;
    bool crc_valid = false;
};

struct DatabaseMatch {
    int32_t game = -1;
    int32_t release = -1;
    std::string root;  // empty or ending in '/'
    bool config_files_match = false;
    bool has_3dfx_files = false;
};

class GameScanner {
public:
    // Upper-cased, '/'-separated key to the scanned file it names.
    using FileIndex = std::map<std::string, const ScannedFile*>;

    static constexpr size_t kMaxFiles = 50000;
    static constexpr int kMaxDepth = 8;

    explicit GameScanner(const GameDatabase& database = BuiltInGameDatabase()) : db(database) {}

    bool Scan(const std::string& path, std::vector<DatabaseMatch>& matches);
    bool ListFiles(const std::string& path, std::vector<ScannedFile>& files);
    bool WalkFolder(const std::string& folder, const std::string& prefix, int depth, std::vector<ScannedFile>& files);
    bool ListZip(const std::string& path, std::vector<ScannedFile>& files);
    void MatchDatabase(const std::vector<ScannedFile>& files, std::vector<DatabaseMatch>& matches);
    void CheckEntry(int release, const FileIndex& index, std::vector<DatabaseMatch>& matches);
    static void ApplyRenames(const FileIndex& index, const std::vector<DatabaseRename>& renames, FileIndex& out);
    static bool FindFile(const FileIndex& index, const std::string& key, uint32_t size, uint32_t crc);
    void GetRenames(int release, std::vector<DatabaseRename>& renames) const;
    void GetPatches(int release, std::vector<DatabasePatch>& patches) const;
    const std::vector<uint32_t>& KnownFileSizes() const { return db.known_sizes; }
    static bool MatchBefore(const DatabaseMatch& a, const DatabaseMatch& b);
    const char* GameTitle(int32_t game) const;

    const GameDatabase& db;
};
