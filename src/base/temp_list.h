#pragma once

#include <string>

// A save that takes long (a whole disk image) writes under a temporary name
// beside its target and moves it into place at the end. A kill in between
// leaves that temporary, as large as the disk, where nobody looks for it.
// So such temporaries are listed, with the owning process's id, in a small
// file in the settings folder while they exist, and the next start deletes
// the ones whose owner is gone. Only a regular file whose name carries this
// program's temporary pattern is ever deleted (IsOwnTemporaryName).

// The list file; an empty path turns listing off (nothing is recorded).
void SetTemporaryListFile(const std::string& path);
const std::string& TemporaryListFile();

// Records `temp` (made absolute) under this process. False when it can't
// be recorded: no list file, a name the list can't hold, a failed write.
bool ListTemporary(const std::string& temp);
// Drops `temp` from the list; nothing happens when it isn't listed.
void UnlistTemporary(const std::string& temp);

// Deletes what ended processes left listed, keeping the entries of running
// ones, and rewrites the list (removed when nothing is left). Returns the
// number of files deleted.
int RemoveLeftTemporaries();

// Unlists the temporary named by `temp` (as it is then) when the scope
// ends, whichever way the save ended.
class UnlistTemporaryOnExit {
public:
    explicit UnlistTemporaryOnExit(const std::string& temp) : temp_(temp) {}
    ~UnlistTemporaryOnExit() {
        if (!temp_.empty()) UnlistTemporary(temp_);
    }
    UnlistTemporaryOnExit(const UnlistTemporaryOnExit&) = delete;
    UnlistTemporaryOnExit& operator=(const UnlistTemporaryOnExit&) = delete;

private:
    const std::string& temp_;
};
