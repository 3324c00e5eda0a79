// The Audio menu's MIDI submenus: where General MIDI and MT-32 music plays
// (a built-in synth, a host port or nowhere), the open game's music type and
// port, and the built-in synths' ROM folder, model and sound bank. The MIDI
// output module and the sound-bank manager do the work; these menus choose
// and ask for the output to be chosen again.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/midi_out.h"
#include "audio/midi_synth.h"
#include "audio/sound_banks.h"
#include "audio/sound_system.h"
#include "front/config.h"
#include "dos/game_session.h"
#include "front/emu.h"
#include "front/emu_game.h"
#include "front/emu_midi.h"
#include "gui/gui.h"
#include "gui/menus/gui_machine.h"
#include "gui/menus/gui_midi.h"
#include "machine/korvane_core.h"
#include "base/string_util.h"

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

// The one shared state of the MIDI menus: the port list, its pending flag and the path fields'
// text. It is created on first use and lives until the program ends.
GuiMidiMenuModule& gui_midi_menu_module() {
    static GuiMidiMenuModule state;
    return state;
}

namespace {

// Music types run from -1 (Auto) to 1 (MT-32), so they index this table as type + 1.
// config_audio.MIDIDefault already counts from 0 and indexes it directly.
const char* const kTypeLabels[3] = {"Auto", "General MIDI", "MT-32"};
// The position is the stored model number, both in config_audio.MT32Model and in a game's
// mt32_model, so reordering the names would change what saved settings mean.
const char* const kModels[4] = {"Auto", "MT-32 (old)", "MT-32 (new)", "CM-32L"};
const char* const kLocations[2] = {"Default Location", "Custom Location"};

// May be null, so every caller tests it.
const MidiSynth* Synth() { return emu_core ? emu_core->MidiOutputSynth() : nullptr; }

// Width of a combo that fits the widest text: the text rounded up, padding on both sides and a
// square for the arrow. With a widest text of 120.3, padding 4 and frame height 20 it is 121 + 8 +
// 20 = 149.
float WidthOf(const std::vector<std::string>& texts) {
    float w = 0;
    for (const std::string& t : texts) w = std::max(w, std::ceil(ImGui::CalcTextSize(t.c_str()).x));
    return w + 2 * ImGui::GetStyle().FramePadding.x + ImGui::GetFrameHeight();
}

// Null in a build without SDL; LocationTooltip then leaves the program's own folder out.
const char* ProgramFolder() {
#ifdef KORVANE_HAVE_SDL3
    return SDL_GetBasePath();
#else
    return nullptr;
#endif
}

// A null result is how the functions below learn that no game is open and that the choice belongs
// in the global settings instead.
const GameSession* Game() { return gui_game_open() ? emu_game_session() : nullptr; }

// One menu can stand for several settings, and the highest origin decides its color and marker: 0,
// 2 and 0 give 2. The menus below treat 2 as changed for this game.
int MaxOrigin(std::initializer_list<const char*> keys) {
    int o = 0;
    for (const char* k : keys) o = std::max(o, gui_setting_origin("sound", k));
    return o;
}

std::string NotFound(const std::string& port) {
    // A name too long for the buffer is cut, and the "(not found)" ending goes with it.
    char text[272];
    std::snprintf(text, sizeof text, "%s (not found)", port.c_str());
    return text;
}

// A location combo: true when the option changed.
bool LocationCombo(const char* id, int32_t& option) {
    // The combo works on a clamped copy: a stored 7 shows as Custom Location, and drawing alone
    // doesn't alter the setting.
    int v = std::clamp<int32_t>(option, 0, 1);
    ImGui::SetNextItemWidth(gui_menu_width(kLocations, 2));
    if (!ImGui::Combo(id, &v, kLocations, 2) || v == option) return false;
    option = v;
    return true;
}

// A path field that applies when it is left after an edit.
void PathField(const char* id, char* buffer, size_t size, std::string& setting, void (*apply)()) {
    // Outside an edit the field shows the setting as it is now.
    if (ImGui::GetActiveID() != ImGui::GetID(id)) std::snprintf(buffer, size, "%s", setting.c_str());
    ImGui::SetNextItemWidth(450);
    // Each keystroke goes into the setting at once. Once the field is no longer active its buffer
    // is filled from the setting again, which would otherwise drop the edit.
    if (ImGui::InputText(id, buffer, size, ImGuiInputTextFlags_AutoSelectAll)) setting = buffer;
    // The apply function rescans files, so it waits for the end of the edit instead of running per
    // keystroke. The test refers to the last item drawn and must directly follow the field.
    if (ImGui::IsItemDeactivatedAfterEdit()) apply();
}

// The scan comes first, so that the output is chosen again with the new ROM sets already listed.
// The reselect is forced because the setting's value may look unchanged while the files behind it
// differ.
void RescanMt32() {
    sound_banks_scan_mt32();
    gui_midi_reselect(true);
}

void RescanSoundFonts() {
    sound_banks_scan_soundfonts();
    gui_midi_reselect(true);
}

}  // namespace

// Does nothing without a core or a router. Menus pass force after a change the user made; the
// plain refresh on each frame of the open menu passes false.
void gui_midi_reselect(bool force) {
    if (MidiRouter* router = emu_core ? emu_core->MidiOutputRouter() : nullptr) midi_out_select_output(router, force);
}

// Returns the first listed port that MidiOutSameDevice accepts, or -1 for an empty name or no
// match. As it isn't a plain text comparison, callers show the listed name and not the stored one.
// The index holds only until the list is replaced.
int gui_midi_device_index(const std::string& name) {
    if (name.empty()) return -1;
    for (size_t i = 0; i < gui_midi_menu_module().devices.size(); ++i)
        if (MidiOutSameDevice(gui_midi_menu_module().devices[i], name)) return (int)i;
    return -1;
}

// Type 1 is MT-32 and any other value General MIDI. Files that were found but failed to open get
// the same label as none at all, since the synth can't play in either case.
std::string gui_midi_builtin_label(int type) {
    const SoundBanks& b = sound_banks();
    if (type == 1) return b.sets.empty() || b.mt32_open_failed ? "Built-in MT-32 (no ROMs)" : "Built-in MT-32";
    return b.soundfont_path.empty() || b.soundfont_failed ? "Built-in General MIDI (no sound bank)"
                                                          : "Built-in General MIDI";
}

// An empty result means the built-in MT-32 can be used. The checks go from the general case to the
// particular: the folder is named only once there are sets, when opening them is what failed.
std::string gui_mt32_unavailable_reason() {
    const SoundBanks& b = sound_banks();
    const std::string status = sound_banks_mt32_status();
    if (status == kMt32MissingText) return status;
    if (b.sets.empty())
        return status + ".\nPut MT-32 or CM-32L ROM files in the folder chosen\nunder Built-in Synths > MT-32 > ROMs.";
    if (b.mt32_open_failed) return status + " in " + b.found_folder + ".";
    return "";
}

// The first match wins: a built-in synth that is ready, then an open port, then a port that is
// wanted but absent, then nothing at all. Only the first two are shown as success.
GuiMidiStatus gui_midi_status() {
    const MidiSynth* synth = Synth();
    if (synth && synth->TargetReady()) {
        static const char* const kTargets[3] = {"None", "Built-in MT-32", "Built-in General MIDI"};
        // The clamp keeps an unexpected target inside the three names.
        return {std::string("Playing on ") + kTargets[std::clamp<int32_t>(synth->target, 0, 2)], kGuiSuccess};
    }
    const std::string label = midi_out_get_target_label();
    if (!label.empty()) return {"Playing on " + label, kGuiSuccess};
    const std::string device = midi_out_get_device_name();
    if (!device.empty()) return {device + " not found", kGuiError};
    return {"No MIDI output", kGuiError};
}

// Gives -1 for Auto, 0 for General MIDI and 1 for MT-32. With game_default the game's own entry is
// read instead of the user's current choice. A negative value there, or no open game, falls
// through to the global default.
int gui_game_music_type(bool game_default) {
    const GameSession* g = Game();
    int v = g ? (game_default ? g->game.fields.midi : emu_game_module().midi) : -1;
    if (g && v >= 0) return std::min(v, 1);
    // The stored default is one higher than the type: 0 gives -1 (Auto), 1 gives 0 and 2 gives 1.
    return config_audio.MIDIDefault <= 0 ? -1 : std::clamp(config_audio.MIDIDefault - 1, 0, 1);
}

// The choice is a music type from -1 to 1 or one of the two kGuiMusic values, and device matters
// only for kGuiMusicDevice. With a game open the choice is kept for that game, otherwise it
// becomes the global default.
void gui_game_music_pick(int choice, const std::string& device) {
    const GameSession* g = Game();
    if (choice == kGuiMusicDevice) {
        // A port can be chosen only for a game; the global default has no field for one.
        if (!g) return;
        // A nonzero midi_out together with a port name is what GameMusicMenu recognizes as "to a
        // port". The music type stays as it was.
        emu_game_module().midi_out = 1;
        emu_game_module().midi_port_text = device;
        gui_game_save_settings();
    } else if (g) {
        emu_game_module().midi = choice == kGuiMusicGameDefault ? g->game.fields.midi : choice;
        gui_game_save_settings();
        // A type sends the music to the matching output again, as the game has it.
        emu_game_module().midi_out = g->game.fields.midi_out;
        emu_game_module().midi_port_text = g->game.fields.midi_port;
        gui_game_save_settings();
    } else {
        // The reverse of the step in gui_game_music_type: Auto, -1, is stored as 0 and MT-32, 1,
        // as 2.
        config_audio.MIDIDefault = std::clamp(choice + 1, 0, 2);
    }
    gui_midi_reselect(true);
}

// A negative model in the game means it has none of its own, and the global one applies. The
// result stays within 0 to 3, so it can index kModels.
int gui_mt32_model_value() {
    if (gui_game_open() && emu_game_module().mt32_model >= 0) return std::min(emu_game_module().mt32_model, 3);
    return std::clamp<int32_t>(config_audio.MT32Model, 0, 3);
}

// With game_default set and a game open, model is ignored and the game's own entry is restored,
// even if that is negative.
void gui_mt32_model_pick(int model, bool game_default) {
    if (const GameSession* g = Game()) {
        emu_game_module().mt32_model = game_default ? g->game.fields.mt32_model : model;
        gui_game_save_settings();
    } else {
        config_audio.MT32Model = model;
    }
    const MidiSynth* synth = Synth();
    const SoundBanks& b = sound_banks();
    // Asked after the new model is stored. A negative index or one past the list is caught by the
    // bounds below.
    const int wanted = sound_banks_get_mt32_set_index();
    // ROMs are opened again only if the MT-32 synth is already up and the wanted set differs from
    // the loaded one. Going from Auto to CM-32L while Auto already plays the CM-32L set therefore
    // leaves the synth running undisturbed.
    if (synth && synth->ready[kMidiTargetMt32] && wanted >= 0 && wanted < (int)b.sets.size() &&
        b.sets[wanted].name != synth->rom_set_name)
        sound_banks_open_mt32();
}

// Takes the path chosen in a dialog that one of the "Choose..." items asked for. Other kinds of
// dialog are ignored here.
void gui_midi_dialog_result(GuiDialogKind kind, const std::string& path) {
    if (kind == GuiDialogKind::kMt32RomsFolder) {
        config_audio.MT32ROMPath = path;
        // The field's text is updated along with the setting. The setting keeps the full path even
        // where the buffer cuts it.
        std::snprintf(gui_midi_menu_module().mt32_path_edit, sizeof gui_midi_menu_module().mt32_path_edit, "%s",
                      path.c_str());
        RescanMt32();
    } else if (kind == GuiDialogKind::kSoundBank) {
        // The setting must hold the new path before the rescan starts.
        config_audio.SoundFont = path;
        std::snprintf(gui_midi_menu_module().soundfont_path_edit, sizeof gui_midi_menu_module().soundfont_path_edit,
                      "%s", path.c_str());
        RescanSoundFonts();
    }
}

// --- drawing ---

namespace {

void PortMenu(const char* id, std::string& port) {
    if (!ImGui::BeginMenu("Port")) return;
    // Looked up once, before the combo is drawn. After a pick, port is already new while found and
    // the preview still describe the old one, until the next frame.
    const int found = gui_midi_device_index(port);
    const std::string missing = NotFound(port);
    std::vector<std::string> texts = gui_midi_menu_module().devices;
    texts.push_back("None");
    // Measured even when the port is present, so the width doesn't depend on whether the port is
    // found.
    texts.push_back(missing);
    const std::string preview = found >= 0 ? gui_midi_menu_module().devices[found] : (port.empty() ? "None" : missing);
    ImGui::SetNextItemWidth(WidthOf(texts));
    if (ImGui::BeginCombo(id, preview.c_str())) {
        if (ImGui::Selectable("None", port.empty())) {
            port.clear();
            gui_midi_reselect(true);
        }
        for (size_t i = 0; i < gui_midi_menu_module().devices.size(); ++i) {
            // Two ports may carry the same name, and the index keeps their ImGui IDs apart.
            ImGui::PushID((int)i);
            if (ImGui::Selectable(gui_midi_menu_module().devices[i].c_str(), (int)i == found)) {
                port = gui_midi_menu_module().devices[i];
                gui_midi_reselect(true);
            }
            ImGui::PopID();
        }
        // A stored port that isn't listed stays visible as the current choice but can't be
        // clicked. The setting is kept, so it matches again once the port is back.
        if (!port.empty() && found < 0) ImGui::Selectable(missing.c_str(), true, ImGuiSelectableFlags_Disabled);
        ImGui::EndCombo();
    } else if (ImGui::IsItemHovered()) {
        ImGui::SetTooltip("A synth outside Korvane.\nStart it before opening this menu.");
    }
    ImGui::EndMenu();
}

// The out setting is 0 for the built-in synth, 1 for an external port and 2 for none. Both out and
// port are references into the settings, so a pick is stored at once.
void OutputMenu(const char* label, int type, int32_t& out, std::string& port) {
    if (!ImGui::BeginMenu(label)) return;
    // Kept in a local because items holds a pointer to its text.
    const std::string builtin = gui_midi_builtin_label(type);
    const char* items[3] = {builtin.c_str(), "External Port", "None"};
    int v = std::clamp<int32_t>(out, 0, 2);
    ImGui::SetNextItemWidth(gui_menu_width(items, 3));
    if (ImGui::Combo(type == 1 ? "##midi_mt32_out" : "##midi_gm_out", &v, items, 3)) {
        out = v;
        gui_midi_reselect(true);
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(
            "Where %s music plays.\nExternal Port: a synth outside Korvane.\nNone or no %s: the %s output "
            "plays it.",
            type == 1 ? "MT-32" : "General MIDI", type == 1 ? "ROMs" : "sound bank",
            type == 1 ? "General MIDI" : "MT-32");
    // Reads out again instead of the value from before the combo, so choosing External Port brings
    // up the Port submenu in the same frame.
    if (std::clamp<int32_t>(out, 0, 2) == 1) PortMenu(type == 1 ? "##midi_mt32_port" : "##midi_gm_port", port);
    ImGui::EndMenu();
}

void GameMusicMenu() {
    const int origin = MaxOrigin({"midi", "midi_out", "midi_port"});
    bool pushed = gui_override_color_push(origin);
    bool open = ImGui::BeginMenu("Game Music");
    // Popped before the early return, since the push has to be undone whether or not the submenu
    // is open.
    if (pushed) ImGui::PopStyleColor();
    if (!open) return;
    const GameSession* g = Game();
    const int type = gui_game_music_type(false);
    const int default_type = gui_game_music_type(true);
    const std::string port = g ? emu_game_module().midi_port_text : std::string();
    // The port counts only with a game open, a name stored and midi_out not 0. Otherwise the music
    // follows its type to the matching output.
    const bool to_port = g && !port.empty() && emu_game_module().midi_out != 0;
    const int found = to_port ? gui_midi_device_index(port) : -1;
    // The preview names the port first, then a detected type, then the plain setting. With type -1
    // and a detected type of 1 it reads "Auto: MT-32", from label 1 + 1.
    std::string preview;
    if (to_port)
        preview = found >= 0 ? gui_midi_menu_module().devices[found] : NotFound(port);
    else if (type == -1 && midi_out_get_music_type_source())
        preview = std::string("Auto: ") + kTypeLabels[1 + std::clamp(midi_out_get_music_type(), 0, 1)];
    else
        preview = kTypeLabels[type + 1];
    // The label tells what the default resolves to: a default type of -1 gives "Game Default
    // (Auto)".
    const std::string default_text = g ? std::string("Game Default (") + kTypeLabels[default_type + 1] + ")" : "";
    // The preview is measured too, as "Auto: General MIDI" or a missing port can be wider than any
    // list entry.
    std::vector<std::string> texts = {default_text, preview, "Auto", "General MIDI", "MT-32"};
    if (g) texts.insert(texts.end(), gui_midi_menu_module().devices.begin(), gui_midi_menu_module().devices.end());
    ImGui::SetNextItemWidth(WidthOf(texts));
    // A second push colors the closed combo; it is popped before the list is drawn, so the entries
    // keep their normal color.
    pushed = gui_override_color_push(origin);
    bool combo = ImGui::BeginCombo("##midi_game_music", preview.c_str());
    if (pushed) ImGui::PopStyleColor();
    if (combo) {
        if (g) {
            // Any origin but 2 means the game's entry hasn't been changed by the user, so the
            // default is what is selected.
            if (ImGui::Selectable(default_text.c_str(), origin != 2)) gui_game_music_pick(kGuiMusicGameDefault, "");
            ImGui::Separator();
            // A type is marked only if the user set it for this game and no port overrides it. A
            // type that comes from the default marks the default entry above instead.
            for (int t = 0; t < 2; ++t)
                if (ImGui::Selectable(kTypeLabels[t + 1], !to_port && type == t && origin == 2))
                    gui_game_music_pick(t, "");
            if (!gui_midi_menu_module().devices.empty()) ImGui::Separator();
            for (size_t i = 0; i < gui_midi_menu_module().devices.size(); ++i) {
                ImGui::PushID((int)i);
                if (ImGui::Selectable(gui_midi_menu_module().devices[i].c_str(), to_port && (int)i == found))
                    gui_game_music_pick(kGuiMusicDevice, gui_midi_menu_module().devices[i]);
                ImGui::PopID();
            }
            // Keeps a missing port visible in the list as the current, unclickable choice.
            if (to_port && found < 0) ImGui::Selectable(NotFound(port).c_str(), true, ImGuiSelectableFlags_Disabled);
        } else {
            // Here t is the label index, and t - 1 turns it into a type. gui_game_music_pick adds
            // the 1 back, so Auto goes 0, -1, 0.
            for (int t = 0; t < 3; ++t)
                if (ImGui::Selectable(kTypeLabels[t], config_audio.MIDIDefault == t)) gui_game_music_pick(t - 1, "");
        }
        ImGui::EndCombo();
    } else if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted("The game's music: General MIDI or MT-32.");
        ImGui::TextUnformatted("Auto: detected from what the game sends.");
        ImGui::TextUnformatted("It plays on the matching output above.");
        ImGui::TextUnformatted(g ? "A port: this game's music goes there."
                                 : "No game open: the default for all games.");
        gui_override_marker(origin);
        ImGui::EndTooltip();
    }
    ImGui::EndMenu();
}

void LocationTooltip(int kind, int option, const std::string& path, const char* description) {
    // Refers to the last item drawn, so this has to be called right after LocationCombo, with
    // nothing drawn in between.
    if (!ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(description);
    // A custom location shows its path; the default one shows the folder under the system path.
    // For sound banks the program's own folder is added if it is known.
    if (option == 1) {
        ImGui::TextUnformatted(path.c_str());
    } else if (kind == 1) {
        ImGui::TextUnformatted(SoundBankPath(config_system_path, "MT-32").c_str());
    } else {
        ImGui::TextUnformatted(SoundBankPath(config_system_path, "SoundFonts").c_str());
        if (const char* base = ProgramFolder()) ImGui::TextUnformatted(SoundBankPath(base, "soundfonts").c_str());
    }
    ImGui::EndTooltip();
}

// With a game open the choice applies to that game and a default entry is offered; without one the
// same list sets the global model.
void ModelMenu() {
    const int origin = gui_setting_origin("sound", "mt32_model");
    bool pushed = gui_override_color_push(origin);
    bool open = ImGui::BeginMenu("Model");
    if (pushed) ImGui::PopStyleColor();
    if (!open) return;
    const GameSession* g = Game();
    const int current = gui_mt32_model_value();
    std::string default_text;
    if (g) {
        // A negative entry means the game names no model, so the label shows the global one: -1
        // with MT32Model 3 reads "Game Default (CM-32L)".
        int d = g->game.fields.mt32_model;
        default_text = std::string("Game Default (") +
                       kModels[d >= 0 ? std::min(d, 3) : std::clamp<int32_t>(config_audio.MT32Model, 0, 3)] + ")";
    }
    ImGui::SetNextItemWidth(WidthOf({default_text, kModels[0], kModels[1], kModels[2], kModels[3]}));
    pushed = gui_override_color_push(origin);
    bool combo = ImGui::BeginCombo("##mt32_model", kModels[current]);
    if (pushed) ImGui::PopStyleColor();
    if (combo) {
        if (g) {
            // The 0 is only a filler, as the game default takes the place of the model.
            if (ImGui::Selectable(default_text.c_str(), origin != 2)) gui_mt32_model_pick(0, true);
            ImGui::Separator();
        }
        // Compares with the model in effect, whatever its source. For a game left at its default,
        // both the default entry and the model it resolves to are marked.
        for (int m = 0; m < 4; ++m)
            if (ImGui::Selectable(kModels[m], m == current)) gui_mt32_model_pick(m, false);
        ImGui::EndCombo();
    } else if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted("Auto: CM-32L if found, otherwise MT-32.");
        ImGui::TextUnformatted("Old: MT-32 ROMs 1.0x. New: 2.0x.");
        ImGui::TextUnformatted("A model without its ROMs plays as Auto.");
        gui_override_marker(origin);
        ImGui::EndTooltip();
    }
    ImGui::EndMenu();
}

}  // namespace

// Only asks; gui_midi_refresh_devices collects the answer in a later call or frame. The flag is
// set even without a MIDI device, so that the refresh then empties the old list.
void gui_midi_request_devices() {
    gui_midi_menu_module().devices_refresh_pending = true;
    if (MidiOut* out = midi_out_device()) out->AskPortList();
}

// True only in the call that replaces the list. While the answer is outstanding the flag stays
// set, and the next frame tries again.
bool gui_midi_refresh_devices() {
    if (!gui_midi_menu_module().devices_refresh_pending) return false;
    // Without a device there is nobody to ask: names stays empty and the list is cleared.
    MidiOut* out = midi_out_device();
    std::vector<std::string> names;
    // The host is asked on the MIDI Out thread; the menu shows the list it
    // has until the new one is there.
    if (out && !out->TakePortList(names)) return false;
    // Replaces the whole list, so indexes from gui_midi_device_index taken before this no longer
    // hold.
    gui_midi_menu_module().devices = std::move(names);
    gui_midi_menu_module().devices_refresh_pending = false;
    return true;
}

void gui_menu_midi_out() {
    if (!ImGui::BeginMenu("MIDI Out")) return;
    // The host's ports are listed again each time the menu opens.
    if (ImGui::IsWindowAppearing()) gui_midi_request_devices();
    // Runs before the submenus are drawn, so that all of them look up their ports in the same list
    // within a frame.
    gui_midi_refresh_devices();
    gui_midi_reselect(false);
    OutputMenu("General MIDI", 0, config_audio.MIDIGMOut, config_audio.MIDIGMPort);
    OutputMenu("MT-32", 1, config_audio.MIDIMT32Out, config_audio.MIDIMT32Port);
    ImGui::Separator();
    GameMusicMenu();
    ImGui::Separator();
    // Read after the submenus, so that a pick made in this frame comes before the status line.
    GuiMidiStatus status = gui_midi_status();
    ImGui::TextColored(gui_palette_color(status.color), "%s", status.text.c_str());
    ImGui::EndMenu();
}

void gui_menu_builtin_synths() {
    if (!ImGui::BeginMenu("Built-in Synths")) return;
    if (ImGui::BeginMenu("MT-32")) {
        if (ImGui::BeginMenu("ROMs")) {
            if (LocationCombo("##mt32_option", config_audio.MT32ROMDirOption)) RescanMt32();
            LocationTooltip(1, config_audio.MT32ROMDirOption, config_audio.MT32ROMPath,
                            "MT-32 or CM-32L control and PCM ROMs.\nFound by content, any file names.");
            // Tested after the combo, so switching to a custom location shows the path items in
            // the same frame.
            if (config_audio.MT32ROMDirOption == 1) {
                // Only raises a request; the chosen folder comes back through
                // gui_midi_dialog_result.
                if (ImGui::MenuItem("Choose...")) gui_menus_module().requests.mt32_folder = true;
                PathField("##mt32_path", gui_midi_menu_module().mt32_path_edit,
                          sizeof gui_midi_menu_module().mt32_path_edit, config_audio.MT32ROMPath, RescanMt32);
            }
            ImGui::EndMenu();
        }
        ModelMenu();
        ImGui::Separator();
        const SoundBanks& b = sound_banks();
        const std::string status = sound_banks_mt32_status();
        // The same condition as in gui_midi_builtin_label, so this line is green exactly when that
        // label has no "(no ROMs)". It follows the ROMs submenu, so a rescan made there already
        // counts.
        if (!b.sets.empty() && !b.mt32_open_failed) {
            ImGui::TextColored(gui_palette_color(kGuiSuccess), "%s", status.c_str());
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", b.found_folder.c_str());
        } else {
            ImGui::TextColored(gui_palette_color(kGuiError), "%s", status.c_str());
        }
        ImGui::EndMenu();
    }
    if (ImGui::BeginMenu("General MIDI")) {
        if (ImGui::BeginMenu("Sound Bank")) {
            // A change of location rescans and chooses the output again at once; a custom path
            // does so when its field is left or the dialog returns.
            if (LocationCombo("##soundfont_option", config_audio.SoundFontOption)) RescanSoundFonts();
            LocationTooltip(2, config_audio.SoundFontOption, config_audio.SoundFont,
                            "A .sf2 or .sf3 General MIDI sound bank.\nFrom a folder, the first by name.");
            if (config_audio.SoundFontOption == 1) {
                if (ImGui::MenuItem("Choose...")) gui_menus_module().requests.soundbank = true;
                PathField("##soundfont_path", gui_midi_menu_module().soundfont_path_edit,
                          sizeof gui_midi_menu_module().soundfont_path_edit, config_audio.SoundFont, RescanSoundFonts);
            }
            ImGui::EndMenu();
        }
        ImGui::Separator();
        const SoundBanks& b = sound_banks();
        const std::string status = sound_banks_soundfont_status();
        // Both parts are needed: a bank can be found and still fail to load, and then the status
        // is shown as an error without the path tooltip.
        if (!b.soundfont_path.empty() && !b.soundfont_failed) {
            ImGui::TextColored(gui_palette_color(kGuiSuccess), "%s", status.c_str());
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", b.soundfont_path.c_str());
        } else {
            ImGui::TextColored(gui_palette_color(kGuiError), "%s", status.c_str());
        }
        ImGui::EndMenu();
    }
    ImGui::EndMenu();
}
