// The front's game module: a launch request becomes a running game (session
// and settings on the main thread, the mount on the media-loading thread,
// the drives attached and the machine powered on once the mount is done),
// and a close writes the game's changes back.
#include "front/emu_game.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cdrom/cdrom_media.h"
#include "front/config.h"
#include "devices/key_map.h"
#include "dos/game_launch.h"
#include "dos/game_session.h"
#include "front/emu.h"
#include "front/game_pads.h"
#include "front/front_hooks.h"
#include "base/host_files.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "base/string_util.h"

// The state is a function-local static, so it is built at the first call. Everything in this
// module that asks for it shares the one object, and the menus' pointers into it, such as
// default_volumes, stay valid for the life of the process.
EmuGameModule& emu_game_module() {
    static EmuGameModule state;
    return state;
}

namespace {
// Set by emu_game_open when the session refused outside paths for a request that was opened
// directly with kOutsideRefused. Each new open clears it, so a non-empty text belongs to the
// latest attempt.
std::string outside_refusal;
}  // namespace
// Two full machine records for the menus: the first holds what the game runs with, the second what
// it would run with if the user had saved nothing. emu_game_save_settings stores only the fields
// in which they differ. With no game open both are copies of config_machine.
ConfigMachine emu_game_machine_settings;
ConfigMachine emu_game_machine_defaults;

namespace {

// Descriptor key stems of the eight sound sources, in the mixer's order.
const char* const kVolumeKeys[8] = {"master", "fm", "pcm", "cdda", "buzzer", "gus", "mt32", "gm"};

// The one session that this module works on. The functions below test session.open first, since
// its descriptors and paths describe a game only while it is open.
GameSession session;
std::string last_error;
GameLaunchRequest open_request;
// True from a successful emu_game_open until emu_game_attach_drives or emu_game_shutdown clears
// it. While it is set, open and close both refuse, so the session isn't closed under a running
// mount.
bool load_pending = false;
// Written by the mount job, read on the main thread after it was joined.
bool mount_result = false;
// The results of the mount job, like mount_result. disc_inserted says that the first CD image went
// into the drive; emu_game_attach_drives needs it to take the disc out again when a later step
// fails.
bool disc_inserted = false;
std::string floppy_paths[2];
std::string cd_playlist_path;
// These flags mark the media that this module put into the drives. emu_game_close ejects only what
// they mark, so a disc or floppy that the user inserted stays where it is.
bool game_disc_loaded = false;
bool game_floppy[2] = {};
int boot_target = -1;
// The user's boot device, read at open after the previous game was closed and had put it back.
// emu_game_close restores it, because emu_game_attach_drives sets the game's own.
int32_t saved_boot_device = 0;
MachineConfig device_snapshot;
// Outlives the session: the report of the last close, or of the recovery at the last start, can
// still be read after the game is gone. last_report_game keeps the game's name for the same
// reason.
WriteBackReport last_report;
std::string last_report_game;

// The 14 DOS keyboard layouts a user's [Input] KeyboardLayout may name.
bool IsDosLayoutCode(const std::string& code) {
    static const char* const kCodes[] = {"us", "be", "br", "su", "fr", "gr", "it",
                                         "la", "nl", "sp", "sv", "sf", "sg", "uk"};
    for (const char* c : kCodes)
        if (code == c) return true;
    return false;
}

// The game descriptor's own values of the per-game settings that are no
// machine settings (-1 or empty: none).
int32_t default_joystick = -1, default_midi = -1, default_midi_out = -1, default_mt32_model = -1;
// Like the four numbers above, this is filled by emu_game_update_overrides from the descriptor
// without the user's settings. emu_game_save_settings compares against it to see whether the user
// changed the port.
std::string default_midi_port;

// The (section, key) pairs that per-game settings own, pads excepted.
const std::vector<std::pair<std::string, std::string>>& SettingKeys() {
    // Built once and handed out by reference. Any key that emu_game_save_settings can write has to
    // be in this list: the list is what it clears before writing, and what
    // emu_game_update_overrides takes out to find the defaults. A key left out would stay in the
    // saved file after the user went back to the default.
    static const std::vector<std::pair<std::string, std::string>> keys = [] {
        std::vector<std::pair<std::string, std::string>> k = {{"machine", "model"},
                                                              {"machine", "cpu_mhz"},
                                                              {"machine", "turbo"},
                                                              {"machine", "ram_mb"},
                                                              {"machine", "fpu"},
                                                              {"machine", "floppy_a_type"},
                                                              {"machine", "floppy_b_type"},
                                                              {"machine", "cdrom_speed"},
                                                              {"machine", "drive_timing"},
                                                              {"machine", "video"},
                                                              {"machine", "cga_output"},
                                                              {"machine", "voodoo"},
                                                              {"network", "card"},
                                                              {"network", "port"},
                                                              {"network", "irq"},
                                                              {"network", "com1"},
                                                              {"network", "com2"},
                                                              {"sound", "card"},
                                                              {"sound", "irq"},
                                                              {"sound", "dma"},
                                                              {"sound", "mpu"},
                                                              {"sound", "gus"},
                                                              {"sound", "midi"},
                                                              {"sound", "midi_out"},
                                                              {"sound", "midi_port"},
                                                              {"sound", "mt32_model"},
                                                              {"input", "mouse"},
                                                              {"input", "joystick"}};
        for (int i = 0; i < 8; ++i) {
            // The master source has a volume but no mute, so the loop adds eight volume keys and
            // seven mute keys, "fm_mute" to "gm_mute".
            k.push_back({"sound", std::string(kVolumeKeys[i]) + "_volume"});
            if (i > 0) k.push_back({"sound", std::string(kVolumeKeys[i]) + "_mute"});
        }
        for (const char* pad : {"pad1", "pad2"}) {
            k.push_back({pad, "use"});
            k.push_back({pad, "mouse"});
            for (const char* button : kPadButtonNames) k.push_back({pad, button});
        }
        return k;
    }();
    return keys;
}

// Lays a descriptor's machine values over a settings record.
void MergeMachineOverrides(ConfigMachine& m, const MachineOverrides& o) {
    if (o.model >= 0) m.Model = o.model;
    if (o.cpu_mhz > 0) m.CPUSpeed = o.cpu_mhz;
    if (o.ram_mb > 0) m.RAM = o.ram_mb;
    if (o.fpu >= 0) m.FPU = o.fpu != 0;
    if (o.floppy_a_type > 0) m.FloppyTypeA = o.floppy_a_type;
    if (o.floppy_b_type > 0) m.FloppyTypeB = o.floppy_b_type;
    if (o.sound_card >= 0) m.SoundCard = o.sound_card;
    if (o.sound_irq > 0) m.SoundIRQ = o.sound_irq;
    if (o.sound_dma > 0) m.SoundDMA = o.sound_dma;
    if (o.mpu >= 0) m.MPU401 = o.mpu;
    if (o.gus >= 0) m.GUS = o.gus != 0;
    if (o.video >= 0) m.Video = o.video;
    if (o.voodoo >= 0) m.Voodoo = o.voodoo != 0;
    if (o.mouse >= 0) m.Mouse = o.mouse;
    if (o.cdrom_position >= 0) m.CDROMDrive = o.cdrom_position;
    if (o.cdrom_speed >= 0) m.CDROMSpeed = o.cdrom_speed;
    if (o.drive_timing >= 0) m.DriveTiming = o.drive_timing;
    if (o.turbo >= 0) m.Turbo = o.turbo != 0;
    if (o.network_card >= 0) m.NetworkCard = o.network_card;
    if (o.network_port > 0) m.NetworkPort = o.network_port;
    if (o.network_irq > 0) m.NetworkIRQ = o.network_irq;
    if (o.com1 >= 0) m.COM1Link = o.com1;
    if (o.com2 >= 0) m.COM2Link = o.com2;
}

// Puts every per-game value back to "none" (-1 or empty) and both machine records back to the
// user's configuration. It changes only this state: the callers then apply the joystick, volumes
// and configuration to the machine themselves. Resetting gui_machine also drops the pointers and
// callbacks that the menus got for the closed game.
void ForgetOverrides() {
    emu_game_module().joystick = emu_game_module().midi = emu_game_module().midi_out = emu_game_module().mt32_model =
        -1;
    emu_game_module().midi_port_text.clear();
    emu_module().game_cga_output = -1;
    for (int i = 0; i < kEmuVolumeSourceCount; ++i)
        emu_volume_module().game_volume_overrides[i] = emu_volume_module().game_mute_overrides[i] = -1;
    const PadSettings none[2];
    gamepad_set_game_defaults(none);
    emu_game_settings_active = false;
    for (int i = 0; i < 8; ++i) emu_game_module().default_volumes[i] = emu_game_module().default_mutes[i] = -1;
    default_joystick = default_midi = default_midi_out = default_mt32_model = -1;
    default_midi_port.clear();
    emu_game_machine_settings = config_machine;
    emu_game_machine_defaults = config_machine;
    emu_game_module().gui_machine = GuiGameMachine();
}

// The running configuration follows the pending one when no restart is needed.
void TakeConfiguration() { emu_core->RecheckConfiguration(); }

// Undoes an open whose drives could not be attached. The caller has to set last_error first: it is
// reported here, and a text taken from the session must be copied before the session is closed.
void EndAfterFailedAttach() {
    emu_program_game_failed(last_error);
    session.Close();
    emu_core->ClearOverrides();
    ForgetOverrides();
    emu_game_apply_joystick_and_cga();
}

// The machine values that a descriptor gives the game, with the CD-ROM kept
// off the game's disks and enough RAM for its EMS.
void MachineOverridesOf(const GameDescriptor& d, MachineOverrides& o) {
    // Without a system named by the descriptor, an available MS-DOS package counts as system 1 and
    // its absence as 0. The value matters only for the RAM that RamForEms works out below.
    int system = session.merged.fields.system >= 0 ? session.merged.fields.system
                                                   : (!session.msdos_package_path.empty() ? 1 : 0);
    d.GetMachineOverrides(o);
    // Position 1 belongs to the game's C: disk, and 2 to 4 may be taken by its further disks. For
    // example, with the CD-ROM at 2 and a disk named in hard_disks[1], the drive moves to 3; with
    // that entry empty it stays at 2. Position 0 and values above 4 are left alone.
    const int p = o.cdrom_position >= 0 ? o.cdrom_position : config_machine.CDROMDrive;
    if (p >= 1 && p <= 4 && (p == 1 || !d.fields.hard_disks[p - 1].empty())) o.cdrom_position = 3;
    // Only a descriptor that names no RAM of its own gets this raise. If 16 MB are needed and the
    // user has 8, the game gets 16; if the user has 32, the override stays unset and the 32
    // remain. A user value of 0 counts as 8 MB, and a negative model as 2, in this comparison.
    if (d.fields.ems_kb > 0 && d.fields.memory == 3 && o.ram_mb <= 0) {
        const int model = o.model >= 0 ? o.model : (config_machine.Model >= 0 ? config_machine.Model : 2);
        const int video = o.video >= 0 ? o.video : config_machine.Video;
        const int needed = RamForEms(d.fields.ems_kb, model, video, system);
        const int ram = config_machine.RAM > 0 ? config_machine.RAM : 8;
        if (ram < needed) o.ram_mb = needed;
    }
    // A game from the database may name a Voodoo program that the user's copy lacks, so the files
    // have to be there before the card is switched on for it. A descriptor that isn't from the
    // database is taken at its word.
    if (!session.merged.fields.voodoo_exe.empty() && (!session.from_database || session.copy_has_voodoo_files)) {
        // The program chosen at launch (0 or 1) goes before the descriptor's run_voodoo. Choice 0
        // doesn't switch the card off: a voodoo value that the descriptor sets itself still holds.
        const int choice =
            session.chosen_program >= 0 ? session.chosen_program : (session.merged.fields.run_voodoo ? 1 : 0);
        if (choice == 1) o.voodoo = 1;
    }
}

void ShowNotice(const GameNotice& n) {
    // Maps a notice's type to the kind that emu_notify shows; a type past the table becomes kind
    // 2. In this module kind 0 carries plain news, 2 things that could not be done or need
    // attention, and 3 changes that could not be saved.
    static const int kKinds[] = {2, 0, 0, 2, 3, 2, 2, 2, 0};
    const int kind = n.type < 9 ? kKinds[n.type] : 2;
    std::string message = n.message;
    if (n.type == 7) message += (message.empty() ? "" : "\n") + std::string("Import it in Video > 3dfx Voodoo Driver");
    emu_notify(kind, n.title.c_str(), message.empty() ? nullptr : message.c_str(), nullptr);
}

}  // namespace

const std::string& emu_game_last_error() { return last_error; }
const std::string& emu_game_outside_refusal() { return outside_refusal; }
bool emu_game_is_open() { return session.open; }
bool emu_game_load_pending() { return load_pending; }
// Null without an open game, so callers must test it. The pointer refers to the module's own
// session, which the next close and open reuse for another game: don't keep it across them.
const GameSession* emu_game_session() { return session.open ? &session : nullptr; }
GameSession* emu_game_session_for_settings() { return session.open ? &session : nullptr; }
int emu_game_boot_target() { return session.open ? boot_target : -1; }
// Only stores the target, held to 0..3; the machine gets it when emu_game_attach_drives runs.
// Closing the game sets it back to -1, so a target can't be chosen ahead of the open.
void emu_game_set_boot_target(int target) {
    if (session.open) boot_target = std::clamp(target, 0, 3);
}
const std::string& emu_game_midi_port() { return emu_game_module().midi_port_text; }
const WriteBackReport& emu_game_last_save_report() { return last_report; }
const std::string& emu_game_last_save_report_game() { return last_report_game; }

// Gives back the request that opened the running game, for instance to open it again. When it
// returns false, out is untouched.
bool emu_game_get_request(GameLaunchRequest& out) {
    if (!session.open) return false;
    out = open_request;
    return true;
}

bool emu_game_is_game_path(const std::string& path) {
    // The database switch has to be set before the search, since the user may have changed it
    // after the last one and the search would go by the old value.
    SetGameDatabaseScanning(config_game.Database);
    std::vector<GameLaunchRequest> requests;
    return FindGameTargets(path, requests);
}

// Writes one path per line to a file in the temporary folder, named after the game's save folder.
// A save folder "saves/quest" with the list "a.m3u" gives "quest.a.m3u". The path comes back even
// when the write failed, and a second call for the same game and list writes the same file anew.
std::string emu_game_write_playlist(const std::vector<std::string>& paths, const char* list_name) {
    std::string text;
    for (const std::string& p : paths) text += p + "\n";
    const std::string path = JoinPath(config_temp_path, FileNameOf(session.save_folder) + "." + list_name);
    // An unwritten list is found out when the drive can't load it.
    if (!WriteFileAtomic(path, text.data(), text.size()))
        Log::Print("ERROR [%s:%d] Unable to write the playlist %s", __FILE__, __LINE__, path.c_str());
    return path;
}

void emu_game_apply_joystick_and_cga() {
    if (!emu_core) return;
    // The game's joystick counts only while a session is open and names one (0 or more). A number
    // outside 0..3, from either source, becomes 2, so the machine never gets an unknown kind.
    int joystick = session.open && emu_game_module().joystick >= 0 ? emu_game_module().joystick : config_input.Joystick;
    if (joystick < 0 || joystick > 3) joystick = 2;
    emu_core->SetJoystickKind(joystick);
    emu_core->SetCgaOutput(emu_cga_output());
}

// Rebuilds the whole per-game layer from the session: the values in force, the defaults without
// the user's settings, the gamepads and the menus' view. It only fills the shared state;
// emu_game_apply_machine_config and the other apply calls pass it on to the machine.
void emu_game_update_overrides() {
    if (!session.open) {
        ForgetOverrides();
        return;
    }
    const DescriptorFields& f = session.merged.fields;
    emu_game_module().joystick = f.joystick;
    emu_module().game_cga_output = f.cga_output;
    emu_game_module().midi = f.midi;
    emu_game_module().midi_out = f.midi_out;
    emu_game_module().midi_port_text = f.midi_port;
    emu_game_module().mt32_model = f.mt32_model;
    for (int i = 0; i < kEmuVolumeSourceCount; ++i) {
        emu_volume_module().game_volume_overrides[i] = f.volumes[i];
        emu_volume_module().game_mute_overrides[i] = f.mutes[i];
    }
    MachineOverrides o;
    MachineOverridesOf(session.merged, o);
    // Starts from the user's configuration so that anything the game doesn't set keeps the user's
    // value. If the user has 4 MB, the game asks for 8 and the saved settings say 16, this record
    // ends with 16 and the defaults below with 8. Had the game named no RAM, the defaults would
    // show 4.
    emu_game_machine_settings = config_machine;
    MergeMachineOverrides(emu_game_machine_settings, o);

    // The defaults: the merged descriptor with every key the saved
    // settings set put back to the game's own value (or removed).
    GameDescriptor own = session.merged;
    for (const auto& [section, key] : SettingKeys()) {
        // Only keys that the user saved are put back. The others in the merged descriptor can't
        // come from the settings, so they already hold the game's value or none.
        if (!session.settings.IsSet(section, key)) continue;
        if (session.game.IsSet(section, key))
            own.Set(section, key, session.game.GetValue(section, key));
        else
            own.Remove(section, key);
    }
    MachineOverrides d;
    MachineOverridesOf(own, d);
    emu_game_machine_defaults = config_machine;
    MergeMachineOverrides(emu_game_machine_defaults, d);
    const DescriptorFields& g = own.fields;
    default_joystick = g.joystick;
    default_midi = g.midi;
    default_midi_out = g.midi_out;
    default_midi_port = g.midi_port;
    default_mt32_model = g.mt32_model;
    for (int i = 0; i < 8; ++i) {
        emu_game_module().default_volumes[i] = g.volumes[i];
        emu_game_module().default_mutes[i] = g.mutes[i];
    }

    // The game's gamepad sections lie over the user's gamepad settings; its
    // saved settings lie over its own sections.
    gamepad_set_game_defaults(g.pads);
    for (int pad = 0; pad < 2; ++pad) gamepad_game_layer[pad] = gamepad_game_keys_of(pad, f.pads[pad]);
    emu_game_settings_active = true;

    GuiGameMachine& menus = emu_game_module().gui_machine;
    // The menus edit these records in place through the pointers and then call menus.save.
    // emu_game_save_settings therefore takes no values as arguments but reads the same records
    // back.
    menus.settings = &emu_game_machine_settings;
    menus.defaults = &emu_game_machine_defaults;
    menus.name = session.game.fields.name;
    menus.from_database = session.from_database;
    // The same rule as in MachineOverridesOf for the card itself, so the menus announce a 3dfx
    // start exactly when that function switches the card on for the Voodoo program.
    const int choice = session.chosen_program >= 0 ? session.chosen_program : (f.run_voodoo ? 1 : 0);
    menus.starts_3dfx =
        choice == 1 && !f.voodoo_exe.empty() && (!session.from_database || session.copy_has_voodoo_files);
    menus.origin = emu_game_setting_origin;
    menus.save = emu_game_save_settings;
    menus.default_volumes = emu_game_module().default_volumes;
    menus.default_mutes = emu_game_module().default_mutes;
    menus.default_cga_output = g.cga_output;
}

// Tells where a setting's value comes from: 2 for the user's saved settings, 1 for the game's
// descriptor, 0 for neither, which leaves the general configuration. The saved settings are asked
// first because they lie over the descriptor.
int emu_game_setting_origin(const char* section, const char* key) {
    if (!session.open || !section || !key) return 0;
    if (session.settings.IsSet(section, key)) return 2;
    return session.game.IsSet(section, key) ? 1 : 0;
}

void emu_game_report_settings() {
    const std::string& name = session.game.fields.name;
    if (session.settings.IsEmpty())
        emu_notify(0, (name + " uses its defaults again").c_str(), nullptr, "game_settings");
    else
        emu_notify(0, ("Saved for " + name + " only").c_str(), "Forget them in Game > Game Files", "game_settings");
}

// Turns the menus' current values into saved settings: it clears the keys it owns, then writes
// back only those that differ from the game's defaults. Setting a value back to the default
// therefore removes its key, and when the last one goes the game uses its defaults again. Returns
// false without a game or when the file could not be saved.
bool emu_game_save_settings() {
    if (!session.open) return false;
    // Kept as a full copy for two uses: keys that this function doesn't own survive in the new
    // settings, and the comparison at the end shows whether anything changed.
    const GameDescriptor old_settings = session.settings;
    GameDescriptor settings = old_settings;
    // Settings that were empty get their version header first, so the later Set calls add to a
    // valid descriptor.
    if (settings.IsEmpty()) settings.Parse("[korvane]\nversion = 1\n");
    for (const auto& [section, key] : SettingKeys()) settings.Remove(section, key);
    // A value without a text for its key (outside its table) stays unset,
    // so the game's own value applies at the next open.
    auto put = [&](const char* section, const char* key, int32_t value) {
        const std::string text = DescriptorSettingText(section, key, value);
        if (!text.empty()) settings.Set(section, key, text);
    };
    const ConfigMachine& v = emu_game_machine_settings;
    const ConfigMachine& d = emu_game_machine_defaults;
    // The extra range test, here and on similar lines, keeps a "no choice" value such as -1 from
    // being stored when the two records happen to differ by it.
    if (v.Model != d.Model && v.Model >= 0) put("machine", "model", v.Model);
    if (v.CPUSpeed != d.CPUSpeed && v.CPUSpeed > 0) put("machine", "cpu_mhz", v.CPUSpeed);
    if (v.RAM != d.RAM) put("machine", "ram_mb", v.RAM);
    if (v.FPU != d.FPU) put("machine", "fpu", v.FPU ? 1 : 0);
    if (v.FloppyTypeA != d.FloppyTypeA) put("machine", "floppy_a_type", v.FloppyTypeA);
    if (v.FloppyTypeB != d.FloppyTypeB) put("machine", "floppy_b_type", v.FloppyTypeB);
    if (v.Video != d.Video && v.Video >= 0) put("machine", "video", v.Video);
    if (v.Turbo != d.Turbo) put("machine", "turbo", v.Turbo ? 1 : 0);
    if (v.SoundCard != d.SoundCard) put("sound", "card", v.SoundCard);
    if (v.SoundIRQ != d.SoundIRQ) put("sound", "irq", v.SoundIRQ);
    if (v.SoundDMA != d.SoundDMA) put("sound", "dma", v.SoundDMA);
    if (v.MPU401 != d.MPU401) put("sound", "mpu", v.MPU401);
    if (v.GUS != d.GUS) put("sound", "gus", v.GUS ? 1 : 0);
    if (v.Voodoo != d.Voodoo) put("machine", "voodoo", v.Voodoo ? 1 : 0);
    if (v.NetworkCard != d.NetworkCard) put("network", "card", v.NetworkCard);
    if (v.NetworkPort != d.NetworkPort) put("network", "port", v.NetworkPort);
    if (v.NetworkIRQ != d.NetworkIRQ) put("network", "irq", v.NetworkIRQ);
    if (v.COM1Link != d.COM1Link) put("network", "com1", v.COM1Link);
    if (v.COM2Link != d.COM2Link) put("network", "com2", v.COM2Link);
    if (v.Mouse != d.Mouse) put("input", "mouse", v.Mouse);
    // The values outside the machine record use -1 for "the game names none". Such a value is not
    // written even when it differs from the default, so the key stays cleared and the default
    // returns.
    if (emu_game_module().joystick != default_joystick && emu_game_module().joystick >= 0)
        put("input", "joystick", emu_game_module().joystick);
    if (emu_module().game_cga_output != emu_game_module().gui_machine.default_cga_output &&
        emu_module().game_cga_output >= 0)
        put("machine", "cga_output", emu_module().game_cga_output);
    if (emu_game_module().midi != default_midi && emu_game_module().midi >= 0)
        put("sound", "midi", emu_game_module().midi);
    if (emu_game_module().midi_out != default_midi_out && emu_game_module().midi_out >= 0)
        put("sound", "midi_out", emu_game_module().midi_out);
    // The port is free text with no table behind it, so it skips put. An empty text that differs
    // from the game's port is stored too, which lets the user undo the game's choice.
    if (emu_game_module().midi_port_text != default_midi_port)
        settings.Set("sound", "midi_port", emu_game_module().midi_port_text);
    if (emu_game_module().mt32_model != default_mt32_model && emu_game_module().mt32_model >= 0)
        put("sound", "mt32_model", emu_game_module().mt32_model);
    for (int i = 0; i < 8; ++i) {
        const std::string stem = kVolumeKeys[i];
        if (emu_volume_module().game_volume_overrides[i] != emu_game_module().default_volumes[i] &&
            emu_volume_module().game_volume_overrides[i] >= 0)
            put("sound", (stem + "_volume").c_str(), emu_volume_module().game_volume_overrides[i]);
        // The master source is skipped, since it has no mute key in SettingKeys. A key written
        // here for it would never be cleared again.
        if (i > 0 && emu_volume_module().game_mute_overrides[i] != emu_game_module().default_mutes[i] &&
            emu_volume_module().game_mute_overrides[i] >= 0)
            put("sound", (stem + "_mute").c_str(), emu_volume_module().game_mute_overrides[i]);
    }
    if (v.CDROMSpeed != d.CDROMSpeed) put("machine", "cdrom_speed", v.CDROMSpeed);
    if (v.DriveTiming != d.DriveTiming && v.DriveTiming >= 0) put("machine", "drive_timing", v.DriveTiming);
    for (int pad = 0; pad < 2; ++pad) {
        const char* section = pad == 0 ? "pad1" : "pad2";
        const GamepadGameKeys& now = gamepad_game_layer[pad];
        const GamepadGameKeys& own = gamepad_game_defaults[pad];
        // Gamepad 1 is the keys or the joystick, gamepad 2 the keys or off.
        static const char* const kUse[] = {"keys", "joystick", "off"};
        if (now.use != own.use && (now.use == 0 || now.use == (pad == 0 ? 1 : 2)))
            settings.Set(section, "use", kUse[now.use]);
        static const char* const kStick[] = {"off", "left_stick", "right_stick", "dpad"};
        if (now.mouse != own.mouse && now.mouse >= 0 && now.mouse <= 3)
            settings.Set(section, "mouse", kStick[now.mouse]);
        for (int c = 0; c < kPadButtonCount; ++c) {
            // A binding equal to the game's own isn't stored, and a negative code means that
            // nothing was set. Code 0 is written whatever its name is, so a button can be unbound
            // against the game's default; any other code named "none" has no key to write and is
            // left out.
            const int32_t code = now.bindings[c];
            if (code == own.bindings[c] || code < 0) continue;
            const char* name = KeyMap::PcKeyName(code);
            if (code == 0 || std::strcmp(name, "none") != 0) settings.Set(section, kPadButtonNames[c], name);
        }
    }

    bool saved = true;
    // Unchanged settings are neither written nor announced. This keeps the file's time as it was,
    // which emu_game_warn_overridden_descriptor compares with the descriptor's.
    if (!settings.Equals(old_settings)) {
        if (session.SaveSettings(settings)) {
            emu_game_report_settings();
        } else {
            saved = false;
            emu_notify(3, "Unable to save the game's settings", session.error.c_str(), nullptr);
        }
    }
    // Runs whether or not the file was saved, so the machine follows the session's merged
    // descriptor and the joystick and CGA values of the moment.
    emu_game_apply_machine_config();
    emu_game_apply_joystick_and_cga();
    return saved;
}

// Works the overrides out anew from the merged descriptor and passes them on as a plain array of
// numbers. It does nothing without an open game, so closing has to clear the overrides on the core
// itself.
void emu_game_apply_machine_config() {
    if (!emu_core || !session.open) return;
    MachineOverrides o;
    MachineOverridesOf(session.merged, o);
    // The copy below needs each field of MachineOverrides to stand at the index of its setting.
    // The assert compares only the sizes, so it catches an added or removed field but not two
    // swapped ones: the order has to be kept by hand on both sides.
    static_assert(sizeof(MachineOverrides) == sizeof(int32_t) * kMachineSettingCount,
                  "the overrides follow the settings' order");
    int32_t values[kMachineSettingCount];
    std::memcpy(values, &o, sizeof values);
    emu_core->SetGameOverrides(values, session.merged.fields.name);
    TakeConfiguration();
}

// Does the main-thread half of a launch and starts the mount job. True means that the session is
// open and loading, not that the game runs: emu_game_mount and then emu_game_attach_drives have to
// follow. On false, last_error says why, except when another game is still loading; then it is
// empty.
bool emu_game_open(const GameLaunchRequest& request, int target, int program) {
    last_error.clear();
    outside_refusal.clear();
    if (load_pending) return false;
    if (!emu_core) {
        last_error = "No machine";
        return false;
    }
    // Refused before the running game is closed: a load that holds the thread
    // would leave the machine with no game and no mount.
    if (emu_media_loading != 0) {
        last_error = "Another media load is already in progress";
        return false;
    }
    // The debug settings are named after the media in the drives, which the
    // closing game takes out (its disc, its floppies): saved now, while they
    // still name the game. Running the program again comes this way too.
    front_debug_settings_save();
    // The running game goes first; when its disks can't be saved it stays.
    if (!emu_game_close(false)) {
        last_error = "Unable to save the hard disk changes of the open game";
        return false;
    }
    // Reached only after the old game was closed. This switches off a machine that runs without a
    // game, or one that the close left on.
    if (emu_core->powered) emu_power_off();
    const std::string games = emu_get_save_files_folder(0, nullptr);
    const std::string disks = emu_get_save_files_folder(1, nullptr);
    // From here on the earlier game is gone. When the open fails the machine stays off and no game
    // is open; the session's error is copied because the next open may replace it.
    if (!session.Open(request, games, config_temp_path, config_game.WriteBack == 0 && !emu_game_module().no_write_back,
                      emu_dos_msdos_zip_path(), emu_dos_ultrasound_zip_path(), emu_dos_glide_path(), disks)) {
        last_error = session.error;
        if (session.outside_refused && request.opened_directly && request.outside_paths == kOutsideRefused) {
            outside_refusal = session.error;
            last_error +=
                " (open the descriptor itself and confirm, or start with --allow-outside-paths to let the "
                "game read it, --allow-outside-writes to let it change it too)";
        }
        return false;
    }
    session.keyboard_fallback.clear();
    const CdRomMedia* disc = emu_core->CdRomMediaView();
    // A game that names no discs takes the one already in the drive as its CD. The close above has
    // ejected the previous game's disc by now, so that one isn't mistaken for it.
    session.disc_given = session.cdroms.empty() && disc && disc->HasDisc();
    if (session.disc_given)
        Log::Print("%s: the disc in the CD-ROM drive is the game's CD", session.merged.fields.name.c_str());
    if (IsDosLayoutCode(config_input.KeyboardLayout)) session.keyboard_fallback = config_input.KeyboardLayout;
    // Anything but 0 or 1 becomes -1, which leaves the choice to the descriptor's run_voodoo. It
    // has to be set before emu_game_update_overrides, which decides on the Voodoo card by it.
    session.chosen_program = program == 0 || program == 1 ? program : -1;
    open_request = request;
    // Held to 0..3: a target of -1 becomes 0 and one of 7 becomes 3.
    boot_target = target < 1 ? 0 : (target > 3 ? 3 : target);
    saved_boot_device = emu_core->boot_device;
    // The order matters. The volumes read the per-game values that the first call fills in, and
    // device_snapshot below copies the pending configuration, which holds the game's machine
    // values only after the second call.
    emu_game_update_overrides();
    emu_game_apply_machine_config();
    emu_apply_volumes();
    load_pending = true;
    mount_result = false;
    // The mount works from this copy, so changes that the main thread makes to the pending
    // configuration during the load don't reach it.
    device_snapshot = emu_core->pending_config;
    // A running load keeps the thread: the game stays loading until the
    // caller starts the mount.
    if (emu_media_loading != 0) return true;
    if (!emu_media_job_start(kMediaJobGameMount, nullptr, nullptr)) return true;
    return true;
}

// Runs as the media job, off the main thread. It leaves its results in the variables above and
// reports nothing itself; emu_game_attach_drives reads them after the job has ended and shows the
// errors. The results are reset first, so a failed mount leaves none from the game before.
void emu_game_mount() {
    mount_result = session.Mount(device_snapshot);
    disc_inserted = false;
    cd_playlist_path.clear();
    floppy_paths[0].clear();
    floppy_paths[1].clear();
    if (!mount_result) return;
    const std::vector<std::string>* lists[2] = {&session.floppy_a, &session.floppy_b};
    for (int d = 0; d < 2; ++d) {
        const std::vector<std::string>& list = *lists[d];
        if (list.empty()) continue;
        // A single image is inserted directly. Several become a playlist, so that the drive can
        // change between them.
        floppy_paths[d] = list.size() == 1 ? list[0] : emu_game_write_playlist(list, d == 0 ? "a.m3u" : "b.m3u");
    }
    // Only the first disc is loaded here, which may take long and therefore belongs on this
    // thread. The playlist for the others is only written now and loaded when the drives are
    // attached.
    if (session.cdroms.empty()) return;
    if (session.cdroms.size() > 1) cd_playlist_path = emu_game_write_playlist(session.cdroms, "cd.m3u");
    const std::string label = session.merged.fields.cdrom_label;
    disc_inserted =
        emu_core && emu_core->InsertCdRom(session.cdroms[0].c_str(), label.empty() ? nullptr : label.c_str());
}

// The main-thread end of a launch, to be called once the mount job was joined. It makes room in
// the hard disk slots, attaches the game's media, sets the boot and powers on. A failure with C:
// ends the launch and closes the session; one with a further disk, floppy or disc is only
// reported.
bool emu_game_attach_drives() {
    // Cleared before any test, so that open and close work again however this function ends.
    load_pending = false;
    if (!emu_core || !session.open) return false;
    if (!mount_result) {
        last_error = session.error;
        EndAfterFailedAttach();
        return false;
    }
    bool flushed = true;
    // The flush stands before "&& flushed" so that it runs for all four slots even after one has
    // failed. Nothing is ejected until each has succeeded, which leaves the attached disks in
    // place on an error.
    for (int p = 0; p < 4; ++p) flushed = emu_harddisk_flush_slot(p) && flushed;
    if (!flushed) {
        last_error = "Unable to save the hard disk changes. The disks stay attached until they are saved.";
        EndAfterFailedAttach();
        if (disc_inserted) emu_eject_cdrom();
        return false;
    }
    for (int p = 0; p < 4; ++p) {
        // Flushed once more right before the eject, so a slot that fails now keeps its disk and
        // its unsaved changes. The game-disk mark goes with the disk, since emu_game_close takes
        // out whatever carries it.
        if (emu_harddisk_flush_slot(p)) {
            emu_core->EjectHardDisk(p);
            emu_harddisk_set_game_disk(p, false);
        }
    }
    // C: and the game's further disks: folder disks go over to the machine.
    bool c_ok;
    if (session.c_is_image) {
        c_ok = emu_harddisk_attach_image(0, session.slot_paths[0].c_str(), session.SourceReadOnly());
    } else {
        FolderDisk* disk = session.c_disk;
        // The session lets go of the pointer before the machine gets the disk, so closing the
        // session later can't touch a disk that was handed over. The further disks below are
        // passed on in the same way.
        session.c_disk = nullptr;
        c_ok = disk && emu_core->AttachFolderDisk(0, disk);
    }
    if (c_ok) emu_harddisk_set_game_disk(0, true);
    // Without C: the game can't start, so this failure ends the launch. The message is built
    // before the session is closed, as it needs session.source.
    if (!c_ok) {
        last_error = "Unable to attach the game's disk " + session.source;
        EndAfterFailedAttach();
        if (disc_inserted) emu_eject_cdrom();
        return false;
    }
    for (int p = 1; p < 4; ++p) {
        bool ok = true;
        if (session.slot_disks[p]) {
            FolderDisk* disk = session.slot_disks[p];
            session.slot_disks[p] = nullptr;
            ok = emu_core->AttachFolderDisk(p, disk);
        } else if (!session.slot_paths[p].empty()) {
            ok = emu_harddisk_attach_image(p, session.slot_paths[p].c_str(), session.SlotReadOnly(p));
        } else {
            continue;
        }
        if (ok) emu_harddisk_set_game_disk(p, true);
        if (!ok) emu_notify(2, "Unable to attach the game's hard disk", session.slot_paths[p].c_str(), nullptr);
    }
    for (int d = 0; d < 2; ++d) {
        if (floppy_paths[d].empty()) continue;
        // Tells the drive to leave the original floppy image alone: either all the game's changes
        // go to its save folder, or the floppies lie outside the game and outside files must stay
        // unchanged.
        const bool keep_source =
            session.changes_in_save_folder || (session.floppies_outside && session.KeepsOutsideUnchanged());
        game_floppy[d] = emu_floppy_insert(d, floppy_paths[d].c_str(), false, keep_source);
        if (!game_floppy[d]) emu_notify(2, "Unable to insert the game's floppy", floppy_paths[d].c_str(), nullptr);
    }
    // The disc itself was inserted by the mount, so only the playlist is set here. A lone disc
    // that can't be found in the present playlist clears it, or the list would go on naming other
    // discs.
    if (!session.cdroms.empty()) {
        if (!cd_playlist_path.empty())
            emu_cdrom_playlist_load(cd_playlist_path.c_str(), nullptr);
        else if (!emu_cdrom_playlist_select(session.cdroms[0].c_str()))
            emu_cdrom_playlist_clear();
        game_disc_loaded = disc_inserted;
        if (!disc_inserted) emu_notify(2, "Unable to load the game's disc", session.cdroms[0].c_str(), nullptr);
    }
    emu_core->SetBootTarget(boot_target);
    // Target 3 starts a program directly and needs its command before the machine is powered on.
    // session.runs_voodoo picks between the game's two programs.
    if (boot_target == 3) {
        const DescriptorFields& f = session.merged.fields;
        if (session.runs_voodoo)
            emu_program_set_command(f.voodoo_exe, f.voodoo_args);
        else
            emu_program_set_command(f.exe, f.args);
    }
    emu_core->SetBootDevice(session.merged.fields.boot_from_a ? 1 : 3);
    TakeConfiguration();
    emu_game_apply_joystick_and_cga();
    if (!session.descriptor_path.empty()) emu_recent_push(config_game.Recent, 15, session.descriptor_path);
    // Changes kept from an earlier run were dealt with while this game was opened. Their result
    // takes the place of the last report, so the user can read it like one from a close.
    if (session.recovery.writtenBack || session.recovery.refused) {
        last_report.Clear();
        WriteBackReport copy = session.recovery;
        last_report.Assign(copy);
        last_report_game = session.merged.fields.name;
    }
    std::vector<GameNotice> notices;
    session.ReportStart(notices);
    for (const GameNotice& n : notices) ShowNotice(n);
    emu_game_warn_overridden_descriptor();
    // The game's own values win over the command line. The log names each option that had no
    // effect because of that, with the value used instead.
    for (const EmuGameModule::CommandLineKey& k : emu_game_module().command_line_keys) {
        if (!session.merged.IsSet(k.section, k.key)) continue;
        Log::Print("%s: the game's %s.%s = %s is used instead of the command line's %s",
                   session.merged.fields.name.c_str(), k.section, k.key,
                   session.merged.GetValue(k.section, k.key).c_str(), k.option);
    }
    Log::Print("Game: %s, %s", session.merged.fields.name.c_str(), session.save_folder.c_str());
    // Comes last: the drives, the boot command and the configuration all have to be in place
    // before the machine starts. A failure to power on is returned, but the game stays open.
    return emu_power_on();
}

// Takes the game's media out, collects what was written back and returns the machine to the user's
// configuration. Unforced, it returns false when a disk can't be saved, with the game still
// running; forced, it goes on regardless. With no game open it does nothing and returns true.
bool emu_game_close(bool forced) {
    if (load_pending) return false;
    if (!session.open) return true;
    if (!emu_core) return false;
    // All four slots are flushed before anything is switched off or ejected, so a refusal leaves
    // the game as it was.
    if (!forced)
        for (int p = 0; p < 4; ++p)
            if (!emu_harddisk_flush_slot(p)) return false;
    if (emu_core->powered && emu_media_loading == 0) emu_power_off();
    for (int p = 0; p < 4; ++p) {
        HardDiskSlotInfo info;
        // Only disks marked as the game's are taken out; another disk in a slot stays. The forced
        // way ejects at the core directly and skips emu_harddisk_detach.
        if (!emu_harddisk_get_info(p, &info) || !info.game_disk) continue;
        if (forced)
            emu_core->EjectHardDisk(p);
        else
            emu_harddisk_detach(p);
        emu_harddisk_set_game_disk(p, false);
    }
    for (int d = 0; d < 2; ++d) {
        if (!game_floppy[d]) continue;
        FloppyDriveInfo info;
        // A floppy whose changes can't be saved stays in its drive.
        if (emu_floppy_get_drive_info(d, info) && info.changed && !emu_floppy_save_changes(d, true))
            emu_notify(3, "Unable to save the game's floppy", info.image_path, nullptr);
        else
            emu_floppy_eject(d, false);
        game_floppy[d] = false;
    }
    if (game_disc_loaded) {
        emu_eject_cdrom();
        emu_cdrom_playlist_clear();
        game_disc_loaded = false;
    }
    // Copied because the name is still needed for the report, while the descriptor that holds it
    // goes with the session.
    const std::string name = session.merged.fields.name;
    // Has to come after the disks were taken out, so that the notices from their last writes are
    // there to collect, and before session.Close, as it reads the session's source.
    emu_game_collect_save_report(session.source);
    last_report_game = name;
    emu_game_notify_save_report(name);
    session.Close();
    emu_core->ClearOverrides();
    emu_core->SetBootTarget(-1);
    // A saved device outside 0..4 is replaced by 0, so the core isn't handed a value from a
    // damaged configuration.
    emu_core->SetBootDevice(saved_boot_device >= 0 && saved_boot_device <= 4 ? saved_boot_device : 0);
    TakeConfiguration();
    boot_target = -1;
    // The per-game values must be gone before the joystick and volumes are applied, or the closed
    // game's would be set once more.
    ForgetOverrides();
    emu_game_apply_joystick_and_cga();
    emu_apply_volumes();
    emu_apply_machine_config();
    return true;
}

// Ends the game when the program exits. False means that the report of the last writes holds a
// problem, whose text is added to problems; what is already in that string is kept.
bool emu_game_shutdown(std::string& problems) {
    if (load_pending) {
        // The mount's disks never reached the machine: nothing of theirs to write.
        load_pending = false;
        session.Close();
        if (emu_core) emu_core->ClearOverrides();
        ForgetOverrides();
        return true;
    }
    if (!session.open) return true;
    if (!emu_game_close(true)) return true;
    const std::string line = emu_harddisk_write_back_problem(last_report);
    problems += line;
    return line.empty();
}

// Called when the guest switches the machine off itself. Returns whether a game was open, not
// whether it could be closed. The name is copied first, since the close below takes the session
// down.
bool emu_game_powered_off() {
    if (!session.open) return false;
    const std::string name = session.merged.fields.name;
    emu_notify(0, "The game powered the machine off", name.c_str(), "power");
    emu_game_close(false);
    if (config_game.CloseOnPowerOff) emu_game_module().quit_requested = true;
    return true;
}

// Sums the reports of the game's disks into last_report. Taking the notices also removes them from
// the hard disk module's list, so a second call would find only newer ones and replace the report
// with those.
void emu_game_collect_save_report(const std::string& source) {
    std::vector<WriteBackReport> reports;
    emu_harddisk_take_notices(reports);
    last_report.Clear();
    last_report.source = source;
    // Starts as true only if there is a report, then each one must agree: a single disk that
    // wasn't written back makes the whole result "not written back", and no reports at all give
    // the same.
    last_report.writtenBack = reports.empty() ? 0 : 1;
    for (WriteBackReport& r : reports) {
        std::string prefix;
        // Messages from a disk other than the game's main source get its name in front. A disk at
        // "/games/quest/extra" gives "extra: " before each of its messages; a source without a
        // separator is used whole.
        if (r.source != source) {
            const size_t cut = r.source.find_last_of("/\\");
            prefix = (cut == std::string::npos ? r.source : r.source.substr(cut + 1)) + ": ";
        }
        last_report.writtenBack = last_report.writtenBack && r.writtenBack;
        last_report.refused |= r.refused;
        last_report.kept |= r.kept;
        last_report.filesWritten += r.filesWritten;
        last_report.filesDeleted += r.filesDeleted;
        last_report.foldersChanged += r.foldersChanged;
        last_report.foldersDeleted += r.foldersDeleted;
        last_report.conflictFiles += r.conflictFiles;
        last_report.escapedNames += r.escapedNames;
        last_report.errors += r.errors;
        last_report.filesNotKept += r.filesNotKept;
        last_report.sectorsNotKept += r.sectorsNotKept;
        // Only the first folder with kept changes is remembered, while the places written to are
        // joined with "; " into one text.
        if (last_report.keptIn.empty()) last_report.keptIn = r.keptIn;
        if (!r.writtenTo.empty()) last_report.writtenTo += (last_report.writtenTo.empty() ? "" : "; ") + r.writtenTo;
        for (const std::string& m : r.messages) last_report.messages.push_back(prefix + m);
    }
}

// Shows the combined report at the gravest kind that applies: lost files or sectors first, then
// conflicts, errors or changed names, then plain success. A run that wrote and deleted no files
// says nothing.
void emu_game_notify_save_report(const std::string& game_name) {
    const WriteBackReport& r = last_report;
    if (r.writtenBack) {
        // Folders the guest made are not deletions: only the removed ones count.
        std::string title = FormatString("%s: %u written, %u deleted", game_name.c_str(), r.filesWritten,
                                         r.filesDeleted + r.foldersDeleted);
        // The title is cut to 127 bytes, and the message below holds at most the first four lines
        // of the report, so that a long list doesn't fill the screen.
        if (title.size() > 127) title.resize(127);
        std::string message;
        for (size_t i = 0; i < r.messages.size() && i < 4; ++i) message += (i ? "\n" : "") + r.messages[i];
        if (r.filesNotKept || r.sectorsNotKept)
            emu_notify(3, title.c_str(), message.c_str(), nullptr);
        else if (r.conflictFiles || r.errors || r.escapedNames)
            emu_notify(2, title.c_str(), message.c_str(), nullptr);
        else if (r.filesWritten || r.filesDeleted)
            emu_notify(0, title.c_str(), r.writtenTo.empty() ? nullptr : ("Into " + r.writtenTo).c_str(), nullptr);
        return;
    }
    if (r.refused || r.errors > 0) {
        std::string message;
        for (size_t i = 0; i < r.messages.size(); ++i) message += (i ? "\n" : "") + r.messages[i];
        emu_notify(3,
                   r.kept ? "The game's changes are kept for the next time it opens"
                          : "The game's changes weren't written back",
                   message.c_str(), nullptr);
    }
}

namespace {

// These two back the references that emu_game_saves_folder and emu_game_list_programs return. Each
// call overwrites the text or list of the one before, so a caller that needs it longer must copy
// it.
std::string saves_folder_text;
std::vector<std::string> program_list;

std::string Slashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// Stops at one character, so the root "/" stays "/" and doesn't become an empty path.
std::string WithoutTrailingSeparators(std::string text) {
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    return text;
}

bool IsProgramName(const std::string& name) {
    return name.size() >= 4 &&
           (EndsWithNoCase(name, ".exe") || EndsWithNoCase(name, ".com") || EndsWithNoCase(name, ".bat"));
}

// The game's drives as a descriptor names them, relative to base when below it.
void SetDriveLists(GameDescriptor& d, const std::string& base) {
    const std::pair<const char*, const std::vector<std::string>*> lists[] = {
        {"floppy_a", &session.floppy_a}, {"floppy_b", &session.floppy_b}, {"cdrom", &session.cdroms}};
    // A drive without images sets no key, so whatever the descriptor already says about it stays.
    // Several images are joined with ", " in the order of the session's list.
    for (const auto& [key, list] : lists) {
        std::string text;
        for (const std::string& path : *list) text += (text.empty() ? "" : ", ") + emu_game_relative_path(path, base);
        if (!text.empty()) d.Set("drives", key, text);
    }
}

void SetKeyBindings(GameDescriptor& d) { d.SetKeys(emu_key_map_module().map.Write(2, 3)); }

}  // namespace

// Proposes a place by where the game's files are: beside an image, in the save folder when changes
// are kept there, otherwise in the game's own folder. A name that leaves nothing usable as a file
// name becomes "Game". Empty without an open game.
std::string emu_game_default_descriptor_path() {
    if (!session.open) return std::string();
    const std::string folder = session.c_is_image               ? ParentPath(session.source)
                               : session.changes_in_save_folder ? session.save_folder
                                                                : session.source;
    return JoinPath(folder, SanitizeFileName(session.game.fields.name, "Game") + ".krvx");
}

const std::string& emu_game_saves_folder() {
    saves_folder_text = session.open ? session.save_folder : std::string();
    return saves_folder_text;
}

// Looks in the folder and one level below it, no deeper. Programs in a subfolder are listed the
// DOS way, as "SETUP\\INSTALL.EXE" with a single backslash. Subfolders whose names start with a
// dot, and those that can't be read, are passed over; an unreadable main folder gives an empty
// list.
const std::vector<std::string>& emu_game_list_programs(const std::string& folder) {
    program_list.clear();
    std::vector<std::string> folders, files;
    if (!ListDirectory(folder, folders, files)) return program_list;
    for (const std::string& name : files)
        if (IsProgramName(name)) program_list.push_back(name);
    const bool separated = !folder.empty() && (folder.back() == '/' || folder.back() == '\\');
    for (const std::string& sub : folders) {
        if (sub.empty() || sub[0] == '.') continue;
        std::vector<std::string> inner_folders, inner_files;
        if (!ListDirectory(folder + (separated ? "" : "/") + sub, inner_folders, inner_files)) continue;
        for (const std::string& name : inner_files)
            if (IsProgramName(name)) program_list.push_back(sub + "\\" + name);
    }
    std::sort(program_list.begin(), program_list.end());
    return program_list;
}

// Returns the part of path below base, or path unchanged when it lies elsewhere;
// emu_game_write_image_descriptor uses that to test whether a file is inside a folder. Base
// "C:\\games\\" and path "C:\\games\\cd\\1.iso" give "cd/1.iso", with forward slashes. The
// comparison minds upper and lower case.
std::string emu_game_relative_path(const std::string& path, const std::string& base) {
    if (base.empty()) return path;
    // The added slash makes the match end at a folder's name: "/games/a" is no base for
    // "/games/ab/disk.img".
    const std::string prefix = Slashes(WithoutTrailingSeparators(base)) + "/";
    const std::string p = Slashes(path);
    if (p.compare(0, prefix.size(), prefix) != 0) return path;
    return p.substr(prefix.size());
}

// Writes the merged descriptor, so the user's saved settings become part of the new file. The
// session itself isn't changed; a given program replaces the one to run only in the copy.
bool emu_game_save_descriptor(const std::string& path, const std::string& program) {
    if (!session.open) return false;
    GameDescriptor d = session.merged;
    if (!program.empty()) d.Set("run", "exe", program);
    const std::string target = WithoutTrailingSeparators(ParentPath(path));
    const std::string source = WithoutTrailingSeparators(session.source);
    const bool zip = EndsWithNoCase(source, ".zip");
    const bool inside = !zip && Slashes(target) == Slashes(source);
    // Paths are made relative only when the file goes into the game's folder or the game comes
    // from a ZIP. The base is then the folder in which the session has the files. An empty base
    // makes emu_game_relative_path return the paths as they are.
    const std::string base = zip || inside ? session.game_files_folder : std::string();
    const size_t cut = session.descriptor_path.find_last_of("/\\");
    const std::string opened_from =
        WithoutTrailingSeparators(cut == std::string::npos ? "." : session.descriptor_path.substr(0, cut));
    // Saved where the game was opened from, the descriptor keeps its own paths.
    if (opened_from != target) {
        if (!inside) d.Set("game", "source", session.DescriptorSavePath());
        SetDriveLists(d, base);
        const char* keys[2] = {"hdd_primary_slave", "hdd_secondary_slave"};
        for (int i = 0; i < 2; ++i) {
            // Slots 1 and 3 are the two slave positions, which i * 2 + 1 gives for i = 0 and 1.
            const std::string& slot = session.slot_paths[i * 2 + 1];
            if (!slot.empty()) d.Set("drives", keys[i], inside ? emu_game_relative_path(slot, base) : slot);
        }
    }
    SetKeyBindings(d);
    const std::string text = d.ToText();
    return WriteFileAtomic(path, text.data(), text.size());
}

bool emu_game_write_image_descriptor(const std::string& image_path, std::string& descriptor_path, std::string& error) {
    const size_t slash = image_path.find_last_of("/\\");
    // The extension is cut only when the last dot stands after the last separator.
    // "/games/quest.img" gives "/games/quest.krvx", while "/my.games/quest" has its dot in a
    // folder name and becomes "/my.games/quest.krvx". descriptor_path is set even when the
    // function then returns false.
    const size_t dot = image_path.find_last_of('.');
    descriptor_path =
        (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? image_path.substr(0, dot)
                                                                                 : image_path) +
        ".krvx";
    error.clear();
    if (!session.open) return false;
    // A descriptor that is already there is never overwritten; the caller gets the error text
    // instead. Without an open game the function returns false before this, with error empty.
    if (PathExists(descriptor_path)) {
        error = FileNameOf(descriptor_path) + " is already there";
        return false;
    }
    GameDescriptor d = session.merged;
    const std::string folder = ParentPath(image_path);
    // The new descriptor knows one program only, so when the Voodoo one runs it takes the place of
    // the normal one. Its arguments replace the others even if it has none, or the normal
    // program's would be passed to it. This has to come before the voodoo keys are removed below.
    if (session.runs_voodoo) {
        d.Set("run", "exe", d.GetValue("run", "voodoo_exe"));
        const std::string args = d.GetValue("run", "voodoo_args");
        d.Remove("run", "args");
        if (!args.empty()) d.Set("run", "args", args);
    }
    for (const auto& [section, key] : {std::pair<const char*, const char*>{"game", "folder"},
                                       {"game", "free_mb"},
                                       {"run", "voodoo_exe"},
                                       {"run", "voodoo_args"},
                                       {"run", "program"},
                                       {"run", "cwd"},
                                       {"run", "setup_args"},
                                       {"run", "on_exit"}})
        d.Remove(section, key);
    // The image holds the installed game and its own start-up files.
    for (const char* section : {"dos", "env", "config_sys", "autoexec"}) d.RemoveSection(section);
    // Discs and floppies unpacked from a ZIP last only as long as this process.
    for (const auto* list : {&session.floppy_a, &session.floppy_b, &session.cdroms})
        for (const std::string& path : *list)
            if (emu_game_relative_path(path, config_temp_path) != path) {
                error = "The game's discs and floppies are in its ZIP";
                return false;
            }
    SetDriveLists(d, folder);
    const char* keys[2] = {"hdd_primary_slave", "hdd_secondary_slave"};
    for (int i = 0; i < 2; ++i) {
        const std::string& slot = session.slot_paths[i * 2 + 1];
        if (!slot.empty()) d.Set("drives", keys[i], emu_game_relative_path(slot, folder));
    }
    d.Set("game", "name", session.game.fields.name);
    d.Set("game", "source", FileNameOf(image_path));
    // The values come from the machine that was set up for the mount, not from the present
    // configuration: the system installed on the image was made for that hardware. They are
    // written out in full so that the image starts the same under other user settings. 16777216
    // bytes of RAM become "16".
    const MachineConfig& m = session.machine_snapshot;
    d.Set("machine", "ram_mb", std::to_string(m.ram_bytes / 1048576u));
    d.Set("machine", "voodoo", m.voodoo ? "on" : "off");
    d.Set("sound", "card", DescriptorSettingText("sound", "card", m.sound_card));
    d.Set("sound", "irq", std::to_string(m.sound_irq));
    d.Set("sound", "dma", std::to_string(m.sound_dma));
    d.Set("sound", "mpu", DescriptorSettingText("sound", "mpu", m.mpu401));
    d.Set("sound", "gus", m.gus ? "on" : "off");
    if (m.network_card == 1) {
        d.Set("network", "card", "ne2000");
        d.Set("network", "port", FormatString("%X", unsigned(m.network_port)));
        d.Set("network", "irq", std::to_string(m.network_irq));
    }
    d.Set("input", "mouse", DescriptorSettingText("input", "mouse", m.mouse));
    SetKeyBindings(d);
    const std::string text = d.ToText();
    if (!WriteFileAtomic(descriptor_path, text.data(), text.size())) {
        error = "Unable to write " + FileNameOf(descriptor_path);
        return false;
    }
    return true;
}

// Warns when the user edited a descriptor but older saved settings still hide some of its values.
// Only a game opened by its descriptor, or without a named target, is looked at, and only if the
// descriptor is newer than the settings file.
bool emu_game_warn_overridden_descriptor() {
    if (!session.open || session.settings.IsEmpty() || session.from_database) return false;
    const std::string& target = open_request.target;
    if (!target.empty() && !EndsWithNoCase(target, ".krvx")) return false;
    uint64_t size = 0;
    int64_t descriptor_time = 0, settings_time = 0;
    if (!GetFileInfo(session.descriptor_path, size, descriptor_time) ||
        !GetFileInfo(session.settings_path, size, settings_time) || descriptor_time <= settings_time)
        return false;
    std::vector<std::pair<std::string, std::string>> keys = SettingKeys();
    // These two aren't in SettingKeys, as the menus' save doesn't own them, but saved settings can
    // hold them and hide the descriptor's values all the same.
    keys.push_back({"dos", "system"});
    keys.push_back({"run", "program"});
    std::string list;
    for (const auto& [section, key] : keys) {
        // A key counts only if both sides set it and the values differ, so the list names just the
        // edits that have no effect.
        if (!session.settings.IsSet(section, key) || !session.game.IsSet(section, key)) continue;
        if (session.settings.GetValue(section, key) == session.game.GetValue(section, key)) continue;
        list += (list.empty() ? "" : ", ") + section + "." + key;
    }
    if (list.empty()) return false;
    list += "\nForget them in Game > Game Files";
    emu_notify(2, "Your changes override the edited game descriptor", list.c_str(), nullptr);
    // Written again, the settings are newer than the descriptor: the warning
    // comes back only when the descriptor changes again.
    const GameDescriptor copy = session.settings;
    session.SaveSettings(copy);
    return true;
}
