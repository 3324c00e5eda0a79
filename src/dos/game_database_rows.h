#pragma once

// The built-in database's constant tables (made by
// tools/make_game_database.py). They link by index: a release names its
// game and the first of its consecutive file rows (key files, then
// configuration files, then 3dfx files).

#include <cstddef>

#include "dos/game_database.h"

extern const DatabaseGame kDatabaseGames[];
extern const size_t kDatabaseGameCount;
extern const DatabaseRelease kDatabaseReleases[];
extern const size_t kDatabaseReleaseCount;
extern const DatabaseFile kDatabaseFiles[];
extern const size_t kDatabaseFileCount;
