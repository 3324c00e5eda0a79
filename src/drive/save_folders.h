#pragma once

// Save folders are named after a hash of the canonical path of what they
// keep the saves of (a game's folder, ZIP file or image, an extra disk), so
// that every spelling of that path reaches one folder. Folders made under
// an older key (the path as it was typed) are brought over once.

#include <string>

// The folder to use when a save folder's key changed from `old_folder`'s to
// `new_folder`'s. An old folder that is there while the new one is not is
// moved to the new name and the new name is returned. Nothing is ever
// overwritten or merged: when both are there the new one is used, the old
// one is left as it was and the log names both. When the old folder can't
// be moved (another running copy has a disk open in it, or the move
// fails) it is returned, so the saves it holds are used under their old
// name this time; the move is tried again at the next open.
std::string AdoptSaveFolder(const std::string& old_folder, const std::string& new_folder);
