// Key-map files: the user's default bindings for every medium (PC.keys) and
// the bindings of the current medium, both in the Key Maps save-files folder,
// or, for an open game whose folder holds one, its own Keys.ini.
// The layers follow the medium; a layer the user changed is written back
// before it is replaced, and a file that does not parse is left alone.
#include <chrono>
#include <string>

#include "front/emu.h"
#include "front/front_hooks.h"
#include "front/emu_game.h"
#include "dos/game_session.h"
#include "machine/korvane_core.h"
#include "base/host_files.h"
#include "devices/key_map.h"
#include "devices/keyboard_mapper.h"
#include "base/log.h"
#include "base/string_util.h"

// The map presses nothing until a machine wires it to itself.
EmuKeyMapModule::EmuKeyMapModule() : mapper(&map) {}

EmuKeyMapModule& emu_key_map_module() {
    static EmuKeyMapModule state;
    return state;
}
std::string emu_key_map_media_path;
std::string emu_key_map_default_path;

namespace {

KeyMap& Map() { return emu_key_map_module().map; }
KeyboardMapper& Mapper() { return emu_key_map_module().mapper; }

constexpr uint64_t kKeyMapFileLimit = 0x2000000;
constexpr size_t kPathLimit = 4095;

std::string InKeyMapsFolder(const std::string& name) {
    std::string folder = emu_get_save_files_folder(3, nullptr);
    if (folder.empty()) return std::string();
    std::string path = folder + ((folder.back() == '/' || folder.back() == '\\') ? "" : "/") + name;
    return path.size() > kPathLimit ? std::string() : path;
}

bool SamePathNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ToLowerAscii(a) == ToLowerAscii(b);
}

// Reads a key-map file into a layer that has just been cleared. A missing
// file is no error; one that does not parse leaves the layer empty and the
// file untouched (the layer is not marked changed, so nothing overwrites it).
void LoadLayerFile(int layer, const std::string& path) {
    if (path.empty()) return;
    std::string text;
    if (!ReadTextFile(path, kKeyMapFileLimit, text, true)) return;
    std::string error;
    if (Map().Parse(layer, text, &error)) return;
    Map().ResetLayer(layer);
    Log::Print("Ignoring the key map %s: %s", path.c_str(), error.c_str());
    emu_notify(3, "Key map ignored", error.c_str(), "key_map");
}

// The open game's [keys] section as key-map text; empty without a game.
std::string GameKeysText() {
    const GameSession* game = emu_game_session();
    if (!game) return std::string();
    std::string text;
    for (const std::string& name : game->game.key_names) {
        auto it = game->game.values.find("keys." + name);
        if (it != game->game.values.end()) text += name + " = " + it->second + "\n";
    }
    return text;
}

// The [keys] text that layer 2 holds now.
std::string& AppliedGameKeys() {
    static std::string text;
    return text;
}

void SaveLayer(int layer, const std::string& path) {
    if (!Map().dirty[layer] || path.empty()) return;
    if (!Map().BindsAny(layer)) {
        DeleteFileUtf8(path);
        Map().dirty[layer] = 0;
        return;
    }
    MakeDirectories(ParentPath(path));
    std::string text = "[keys]\n" + Map().Write(layer, layer);
    if (WriteFileAtomic(path, text.data(), text.size())) {
        Map().dirty[layer] = 0;
        return;
    }
    // Kept marked as changed: the next save tries again.
    Log::Print("Unable to save the key map %s", path.c_str());
    emu_notify(3, "Unable to save the key map", path.c_str(), "key_map");
}

// The open game's own key map in its folder. The path is looked up every
// frame, so only the usual spellings are tried: a stat each, no listing.
std::string GameKeyMapFile() {
    const GameSession* game = emu_game_session();
    // The layers are checked every frame, which at maximum speed is thousands
    // of times a second: the folder is looked at again only when the game
    // changes or a second has passed, so a Keys.ini the user drops in is
    // still found while the game runs.
    static std::string looked_in, found;
    static std::chrono::steady_clock::time_point looked_at;
    if (!game || game->game_folder.empty()) {
        looked_in.clear();
        return std::string();
    }
    const auto now = std::chrono::steady_clock::now();
    if (game->game_folder == looked_in && now - looked_at < std::chrono::seconds(1)) return found;
    looked_in = game->game_folder;
    looked_at = now;
    found.clear();
    for (const char* name : {"Keys.ini", "KEYS.INI", "keys.ini"}) {
        std::string path = JoinPath(game->game_folder, name);
        if (path.size() <= kPathLimit && PathExists(path) && !IsDirectory(path.c_str())) {
            found = path;
            break;
        }
    }
    return found;
}

}  // namespace

std::string emu_default_key_map_path() { return InKeyMapsFolder("PC.keys"); }

std::string emu_key_map_path(std::string& label) {
    label.clear();
    std::string game_file = GameKeyMapFile();
    if (!game_file.empty()) {
        label = FileNameOf(game_file);
        return game_file;
    }
    // The medium's name: the first floppy drive holding a disk, else the hard
    // disk the machine boots.
    std::string name;
    for (int d = 0; d < 2 && name.empty(); ++d) name = emu_floppy_path(d);
    if (name.empty()) name = emu_harddisk_title_name();
    if (name.empty()) return std::string();
    std::string file = FileNameOf(name);
    std::string stem = StripExtension(file);
    if (stem.size() > kPathLimit) return std::string();
    std::string path = InKeyMapsFolder(stem + ".keys");
    if (path.empty()) return std::string();
    // A medium called PC.* would share the default file; it gets no layer of
    // its own instead.
    if (SamePathNoCase(path, emu_default_key_map_path())) return std::string();
    label = file;
    return path;
}

void emu_reload_key_map() {
    std::string label;
    std::string media = emu_key_map_path(label);
    std::string fallback = emu_default_key_map_path();
    const std::string game_keys = GameKeysText();
    emu_key_map_module().label = label;
    if (media == emu_key_map_media_path && fallback == emu_key_map_default_path && game_keys == AppliedGameKeys())
        return;

    emu_save_key_map();
    if (fallback != emu_key_map_default_path) {
        emu_key_map_default_path = fallback;
        Map().ResetLayer(1);
        Map().dirty[1] = 0;
        LoadLayerFile(1, fallback);
    }
    const bool media_changed = media != emu_key_map_media_path;
    if (media_changed || game_keys != AppliedGameKeys()) {
        if (!Map().mapping_on) {
            Map().ReleaseAll();
            Map().mapping_on = 1;
        }
        // Layer 2 is the open game's [keys] section; without a game it stays
        // empty. The descriptor checked each line when it was read.
        AppliedGameKeys() = game_keys;
        Map().ResetLayer(2);
        std::string error;
        if (!Map().Parse(2, game_keys, &error)) {
            Log::Print("Ignoring the key map %s: %s", "[keys]", error.c_str());
            emu_notify(3, "Key map ignored", error.c_str(), "key_map");
        }
        Map().dirty[2] = 0;
    }
    if (media_changed) {
        emu_key_map_media_path = media;
        Map().ResetLayer(3);
        Map().dirty[3] = 0;
        LoadLayerFile(3, media);
    }
}

void emu_save_key_map() {
    SaveLayer(3, emu_key_map_media_path);
    SaveLayer(1, emu_key_map_default_path);
}

void emu_key_map_shutdown() {
    emu_save_key_map();
    Mapper().Close();
    Map().ReleaseAll();
    // Forgets the layers, not the machine the map presses keys of.
    const KeyMap::Callback callback = Map().callback;
    void* const user = Map().user;
    Map() = KeyMap();
    Map().callback = callback;
    Map().user = user;
    emu_key_map_media_path.clear();
    emu_key_map_default_path.clear();
    emu_key_map_module().label.clear();
    AppliedGameKeys().clear();
}

void emu_toggle_key_mapping() {
    Map().ReleaseAll();
    Map().mapping_on = !Map().mapping_on;
}

void emu_toggle_key_mapper() {
    if (Mapper().open) {
        Mapper().Close();
        emu_save_key_map();
        return;
    }
    if (emu_media_loading != 0 || !emu_core || !emu_core->powered) return;
    emu_reload_key_map();
    Mapper().name = emu_key_map_module().label;
    Mapper().Open();
}

void emu_host_key_down(int scancode) {
    KeyMap& map = Map();
    if (scancode >= 0 && scancode < KeyMap::kHostKeyCount && !map.host_down[scancode]) {
        map.host_down[scancode] = 1;
        map.held[scancode] = KeyMap::Binding();
        bool ctrl = map.host_down[0xE0] || map.host_down[0xE4];
        if (ctrl && (scancode == 0x3A || scancode == 0x3B) && (Mapper().open || front_mouse_captured())) {
            // The mapper and mapping toggles send nothing to the PC, and a
            // Windows key held back for them is dropped.
            map.deferred[KeyMap::kHostLeftGui] = 0;
            map.deferred[KeyMap::kHostRightGui] = 0;
            if (scancode == 0x3A)
                emu_toggle_key_mapper();
            else
                emu_toggle_key_mapping();
            return;
        }
        if (scancode == KeyMap::kHostLeftGui || scancode == KeyMap::kHostRightGui) {
            // Held back: a Windows key reaches the PC only with another key or
            // as a tap, so a host shortcut using it types nothing.
            map.deferred[scancode] = 1;
        } else {
            if (scancode < 0xE0) {
                for (int gui : {KeyMap::kHostLeftGui, KeyMap::kHostRightGui}) {
                    if (!map.deferred[gui]) continue;
                    map.deferred[gui] = 0;
                    map.PressHostKey(gui);
                }
            }
            map.PressHostKey(scancode);
        }
    }
    if (Mapper().open) Mapper().HandleHostKey(scancode, true);
}

void emu_host_key_up(int scancode) {
    KeyMap& map = Map();
    if (scancode >= 0 && scancode < KeyMap::kHostKeyCount && map.host_down[scancode]) {
        if (map.deferred[scancode]) {
            map.deferred[scancode] = 0;
            map.PressHostKey(scancode);
        }
        map.host_down[scancode] = 0;
        map.ReleaseHostKey(scancode);
    }
    if (Mapper().open) Mapper().HandleHostKey(scancode, false);
}
