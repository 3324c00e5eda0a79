// MIDI output selection and the banks of the built-in synthesizers. Each
// frame the wanted output is worked out again from the settings and the
// music the game plays, so a changed setting or a detected MT-32 game takes
// effect at once; the router's queue mode follows the output and fast forward.
#include "front/emu_midi.h"

#include <cstring>

#include "audio/midi_out.h"
#include "audio/midi_router.h"
#include "audio/midi_synth.h"
#include "audio/sound_banks.h"
#include "audio/sound_system.h"
#include "front/config.h"
#include "front/emu.h"
#include "front/emu_game.h"
#include "front/notify.h"
#include "base/host_files.h"
#include "machine/korvane_core.h"
#include "base/log.h"
#include "front/sound_queue.h"
#include "base/string_util.h"

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

namespace {

// A host without a MIDI system: no ports, nothing opens.
class NoMidiDevice : public MidiOutDevice {
public:
    // Clearing the list first means a caller that reuses its vector doesn't keep port names from
    // an earlier device.
    bool ListPorts(std::vector<std::string>& names) override {
        names.clear();
        return false;
    }
    bool Open(int) override { return false; }
    bool SendShort(const uint8_t*, int) override { return false; }
    bool SendSysEx(const uint8_t*, int) override { return false; }
    void Silence() override {}
    void Close() override {}
};

// What the last scans found, plus the two failure flags. A bank that failed to open is flagged
// here, so the per-frame selection passes over it instead of trying it again.
SoundBanks banks;
// Index into banks.sets of the set last opened or tried, -1 for none. midi_out_update compares it
// with the set the settings ask for.
int chosen_set = -1;
// Null before midi_out_startup and after midi_out_shutdown, so uses outside those two go through
// ExternalOpen or a null check.
std::unique_ptr<MidiOut> external;
bool warning_shown = false;
// These two latches make the stop and rewind releases happen once, however often their functions
// are called. midi_out_update clears both when the machine runs again.
bool released_stopped = false;
bool released_rewinding = false;
std::string last_warning;

// Null while there is no machine. The pointer belongs to emu_core, so it is fetched anew at each
// use and not kept.
MidiRouter* Router() { return emu_core ? emu_core->MidiOutputRouter() : nullptr; }
MidiSynth* Synth() { return emu_core ? emu_core->MidiOutputSynth() : nullptr; }
bool ExternalOpen() { return external && external->open(); }

// The wanted output of the moment. The game's own output keys come with
// the game's settings; without them the user's settings decide.
void WantedOutput(int* target, std::string* name) {
    midi_out_get_fallback_device(midi_out_get_music_type(), target, name);
}

std::string BaseFolder() {
#ifdef KORVANE_HAVE_SDL3
    // SDL may return null here. The empty string that results makes the SoundFont scan leave this
    // folder out.
    if (const char* base = SDL_GetBasePath()) return base;
#endif
    return std::string();
}

}  // namespace

// ---------------------------------------------------------------- choice

int midi_out_get_music_type() {
    // A game value other than 0 or 1 states no preference and falls through to the user's setting.
    if (emu_game_settings_active && (emu_game_module().midi == 0 || emu_game_module().midi == 1))
        return emu_game_module().midi == 1 ? kMidiMt32 : kMidiGeneralMidi;
    if (config_audio.MIDIDefault == 1) return kMidiGeneralMidi;
    if (config_audio.MIDIDefault == 2) return kMidiMt32;
    const MidiRouter* r = Router();
    // Music not yet detected counts as General MIDI, so the type can change to MT-32 while a game
    // runs.
    return r && r->music_type == kMidiMt32 ? kMidiMt32 : kMidiGeneralMidi;
}

// True when the user's setting leaves the type open and the router has recognised the music, so
// the type rests on detection and not on the General MIDI default.
bool midi_out_get_music_type_source() {
    const MidiRouter* r = Router();
    return config_audio.MIDIDefault != 1 && config_audio.MIDIDefault != 2 && r && r->music_type != kMidiUndetected;
}

// Returns 0 for the built-in synth, 1 for an external port and 2 for no output. Values outside are
// clamped: a setting of -3 gives 0 and one of 5 gives 2. A negative game value leaves the user's
// choice in force.
int midi_out_get_output_choice(int type) {
    int c = type == kMidiMt32 ? config_audio.MIDIMT32Out : config_audio.MIDIGMOut;
    // The open game's own output wins.
    if (emu_game_settings_active && emu_game_module().midi_out >= 0) c = emu_game_module().midi_out;
    return c < 0 ? 0 : (c > 2 ? 2 : c);
}

// The out parameters are written only on success, so a caller can try one choice after another
// with the same variables.
bool midi_out_choose_device(int type, int choice, const std::string& port, int* out_target, std::string* out_name) {
    if (choice == 0) {
        if (type == kMidiMt32) {
            // Having no ROM sets, or a set that failed to open, counts as no output, which lets
            // the caller go on to the other music type's output.
            if (banks.sets.empty() || banks.mt32_open_failed) return false;
            *out_target = kMidiTargetMt32;
        } else {
            if (banks.soundfont_path.empty() || banks.soundfont_failed) return false;
            *out_target = kMidiTargetGeneralMidi;
        }
        out_name->clear();
        return true;
    }
    if (choice == 1 && !port.empty()) {
        *out_target = kMidiTargetExternal;
        *out_name = port;
        return true;
    }
    // Reached by choice 2 and by choice 1 without a port name.
    return false;
}

// Tries the output set for this music type, then the one set for the other type. For example,
// MT-32 music with choice 0 and no ROMs goes to the General MIDI port if that type has choice 1
// and a port named. If both fail, the result is an external target with an empty name.
void midi_out_get_fallback_device(int type, int* out_target, std::string* out_name) {
    const bool mt32 = type == kMidiMt32;
    const int other = mt32 ? kMidiGeneralMidi : kMidiMt32;
    const std::string own_port = mt32 ? config_audio.MIDIMT32Port : config_audio.MIDIGMPort;
    const std::string other_port = mt32 ? config_audio.MIDIGMPort : config_audio.MIDIMT32Port;
    if (midi_out_choose_device(type, midi_out_get_output_choice(type), own_port, out_target, out_name)) return;
    if (midi_out_choose_device(other, midi_out_get_output_choice(other), other_port, out_target, out_name)) return;
    // The host has no stand-in synth to fall back on; the missing-output
    // warning tells the user instead.
    *out_target = kMidiTargetExternal;
    out_name->clear();
}

// An empty result means either that a built-in synth is wanted or that no port is. The warning in
// midi_out_frame_step tests for it to choose its wording.
std::string midi_out_get_device_name() {
    int target = kMidiTargetExternal;
    std::string name;
    WantedOutput(&target, &name);
    return target == kMidiTargetExternal ? name : std::string();
}

// Describes the output that is ready now, which can differ from the wanted one. Empty when nothing
// can play.
std::string midi_out_get_target_label() {
    const MidiSynth* s = Synth();
    std::string label;
    if (s && s->TargetReady()) {
        if (s->target == kMidiTargetMt32)
            label = std::string("Built-in MT-32 (") + s->rom_set_name + ")";
        else
            label = "Built-in General MIDI (" + FileNameOf(s->soundfont_path) + ")";
    } else if (ExternalOpen()) {
        label = external->name();
    }
    if (label.size() > 111) label.resize(111);
    return label;
}

bool midi_out_is_builtin_active() {
    const MidiSynth* s = Synth();
    return s && s->TargetReady();
}

// ---------------------------------------------------------------- output

void midi_out_stop_external(MidiRouter* router) {
    if (!external) return;
    if (external->open()) {
        // A device that has stopped gets no note releases and no wait, as it would take neither;
        // it is just closed.
        if (external->stopped()) {
            Log::Print("MIDI Out: %s stopped taking messages", external->name().c_str());
        } else {
            if (router) midi_out_release_notes(router);
            // The releases were only queued by the line above, so the device must work through
            // them before it is closed, or notes could hang on the external synth.
            external->WaitIdle();
        }
        external->CloseDevice();
    }
    // The mode stays off until midi_out_update sets it for the new output. The state is cleared
    // because it described the device just closed.
    if (router) {
        router->ClearState();
        router->mode = kMidiQueueOff;
    }
}

void midi_out_select_output(MidiRouter* router, bool force) {
    MidiSynth* synth = Synth();
    if (!router || !synth) return;
    int target = kMidiTargetExternal;
    std::string name;
    WantedOutput(&target, &name);
    if (target != kMidiTargetExternal) {
        // Must come before SetTarget: once the built-in synth is active, SendQueuedNow no longer
        // passes anything to the external device, and its held notes would not be released.
        if (ExternalOpen()) midi_out_stop_external(router);
        // A failed open sets a flag in banks, so the next call chooses another output. For this
        // call the target becomes external with an empty name.
        if (!sound_banks_prepare_synth(target)) {
            target = kMidiTargetExternal;
        } else {
            synth->SetTarget(target);
            return;
        }
    }
    synth->SetTarget(kMidiTargetExternal);
    if (!external) return;
    // Taken before DeviceStep so that a device opened by this very call can be told from one
    // already open.
    const bool was_open = external->open();
    external->DeviceStep(name, force, MidiOut::NowNs());
    if (!was_open && external->open()) {
        // A fresh device learns the whole state the guest has built up.
        router->ClearState();
        midi_out_reset(router);
    }
}

namespace {

// What the router queued outside a frame: the built-in synth plays it with
// the next frame, an external device gets it at once, else it goes.
void SendQueuedNow(MidiRouter& router) {
    if (midi_out_is_builtin_active()) return;
    if (ExternalOpen())
        external->Enqueue(router, 0);
    else
        router.EmptyQueue();
}

}  // namespace

// The router only queues its reset messages; SendQueuedNow is what gets them to an external device
// outside a frame.
void midi_out_reset(MidiRouter* router) {
    if (!router) return;
    router->Reset();
    SendQueuedNow(*router);
}

void midi_out_release_notes(MidiRouter* router) {
    if (!router) return;
    router->ReleaseHeldNotes();
    SendQueuedNow(*router);
}

// Can be called repeatedly while the machine stands still; only the first call acts. The latch is
// set even with no device open, and midi_out_update then resets a device that is open when running
// resumes.
void midi_out_release_notes_once() {
    if (released_stopped) return;
    released_stopped = true;
    if (ExternalOpen()) midi_out_release_notes(Router());
}

void midi_out_rewinding() {
    MidiRouter* router = Router();
    if (!router) return;
    if (!released_rewinding) {
        released_rewinding = true;
        if (ExternalOpen() || midi_out_is_builtin_active()) midi_out_release_notes(router);
    }
    // Set on each call and after the release, so that nothing is queued while going backwards.
    // midi_out_update works the mode out again afterwards.
    router->mode = kMidiQueueOff;
}

void midi_out_update() {
    MidiRouter* router = Router();
    MidiSynth* synth = Synth();
    if (!emu_core || !router || !synth) return;
    // Catches a changed model setting while the synth is open. sound_banks_open_mt32 records the
    // new index even on failure, so the same change is not acted on again next frame.
    if (synth->ready[kMidiTargetMt32] && sound_banks_get_mt32_set_index() != chosen_set) sound_banks_open_mt32();
    midi_out_select_output(router, false);
    // Read after the selection, which may have switched outputs or opened or closed the device.
    const bool builtin = synth->TargetReady();
    // The mode for fast forward or disabled audio: the built-in synth gets nothing, an external
    // device still gets its messages but without timing.
    const int quiet = builtin ? kMidiQueueOff : kMidiQueueUntimed;
    const bool ext = ExternalOpen();
    // A pending reset also allows the missing-output warning to be shown once more.
    if (router->reset_pending) {
        router->reset_pending = 0;
        warning_shown = false;
        if (builtin)
            synth->Reset();
        else if (ext)
            midi_out_reset(router);
    }
    if ((released_stopped && ext) || (released_rewinding && (ext || builtin))) midi_out_reset(router);
    released_stopped = released_rewinding = false;
    int mode = (!config_emulator.ffwd && config_audio.Enable) ? kMidiQueueTimed : quiet;
    if (!ext && !builtin) mode = kMidiQueueOff;
    const int old = router->mode;
    router->mode = mode;
    // Leaving timed mode releases held notes, and coming back resets. With an external device,
    // fast forward goes from timed to untimed and releases; ending it goes back and resets. A
    // device opened this frame goes from off to timed, which matches neither case, as
    // midi_out_select_output has already reset it.
    if (old == kMidiQueueTimed && mode == quiet && mode != kMidiQueueTimed)
        midi_out_release_notes(router);
    else if (old == quiet && old != kMidiQueueTimed && mode == kMidiQueueTimed)
        midi_out_reset(router);
}

void midi_out_frame_step(int frames) {
    MidiRouter* router = Router();
    MidiSynth* synth = Synth();
    if (!router || !synth) return;
    if (!synth->TargetReady()) {
        // Without a device the queue is emptied every frame, so it can't pile up. With the
        // built-in synth active this whole block is skipped and the queue is left for the synth.
        if (!ExternalOpen() || (router->entry_count == 0 && frames < 1)) {
            router->EmptyQueue();
        } else {
            // Sound already queued is heard before this frame's, so the delay is passed on to keep
            // MIDI in step with it. At 44100 frames of 4 bytes a second, 17640 queued bytes give
            // 100000000 ns, or 100 ms. The cast comes first so that the product is computed in 64
            // bits.
            const uint64_t latency_ns =
                sound_queue_is_open() ? static_cast<uint64_t>(sound_queue_queued_bytes()) * 1000000000ull / (44100 * 4)
                                      : 0;
            const uint64_t start = external->FrameStart(frames, MidiOut::NowNs(), latency_ns);
            external->Enqueue(*router, start);
        }
    }
    // Cleared before the early return, so each frame judges only the notes since the last one.
    const bool seen = router->note_on_seen != 0;
    router->note_on_seen = 0;
    if (!seen || warning_shown) return;
    const int type = midi_out_get_music_type();
    const char* type_name = type == kMidiMt32 ? "MT-32" : "General MIDI";
    const int choice = midi_out_get_output_choice(type);
    char title[512];
    std::string hint;
    if (type == kMidiMt32 && choice == 0 && !synth->mt32_backend->Available()) {
        // The music falls back to another output (or none); the user learns
        // why instead of hunting for ROMs that could not play anyway.
        std::snprintf(title, sizeof title, "This game is playing %s music, and this build has no MT-32 synthesizer",
                      type_name);
        const std::string label = midi_out_get_target_label();
        hint = label.empty() ? "Choose a General MIDI output in Audio > MIDI Out." : "It plays on " + label + ".";
    } else {
        // No warning before the device has been checked, nor while something can play. These
        // returns leave warning_shown unset, so a later note can still raise it.
        if (!external || !external->checked() || synth->TargetReady() || ExternalOpen()) return;
        const std::string wanted = midi_out_get_device_name();
        hint = "Choose one in Audio > MIDI Out.";
        // A name here means a port is configured but not open. The branches below cover a missing
        // bank and, last, no output set at all.
        if (!wanted.empty()) {
            std::snprintf(title, sizeof title, "This game is playing %s music, and %s isn't there", type_name,
                          wanted.c_str());
            hint = "Start the synth, or choose another output in Audio > MIDI Out.";
        } else if (choice == 0 && type == kMidiMt32) {
            std::snprintf(title, sizeof title, "This game is playing %s music, and no MT-32 ROMs were found",
                          type_name);
            hint = "Choose their folder in Audio > Built-in Synths > MT-32.";
        } else if (choice == 0) {
            std::snprintf(title, sizeof title, "This game is playing %s music, and no sound bank was found", type_name);
            hint = "Choose one in Audio > Built-in Synths > General MIDI.";
        } else {
            std::snprintf(title, sizeof title, "This game is playing %s music, and no MIDI output is set", type_name);
        }
    }
    warning_shown = true;
    last_warning = title;
    gui_notify(2, nullptr, title, hint.c_str(), "midi", 2);
}

void midi_out_after_state_load() {
    MidiRouter* router = Router();
    if (!router) return;
    // Without an output no reset is made, but SendQueuedNow still runs and empties the queue.
    if (ExternalOpen() || midi_out_is_builtin_active()) router->Reset();
    SendQueuedNow(*router);
}

// Takes ownership of the device; null asks for the ALSA one. Can be called again: the previous
// device is shut down before it is replaced.
void midi_out_startup(std::unique_ptr<MidiOutDevice> device) {
    if (!device) {
        std::string error;
        device = CreateAlsaMidiDevice(&error);
        if (!device) {
            // Said without the library's words: a host without MIDI ports
            // is ordinary (headless runs, containers).
            Log::Print("MIDI Out: the host has no MIDI ports");
            device = std::make_unique<NoMidiDevice>();
        }
    }
    if (external) external->Shutdown();
    external = std::make_unique<MidiOut>(std::move(device));
    external->Start();
    warning_shown = released_stopped = released_rewinding = false;
    last_warning.clear();
    sound_banks_create_folder(1, "MT-32");
    sound_banks_create_folder(2, "SoundFonts");
    // Both scans must precede the selection below, which chooses from what they found.
    sound_banks_scan_mt32();
    sound_banks_scan_soundfonts();
    if (MidiSynth* s = Synth()) {
        if (!s->mt32_backend->Available()) Log::Print("MIDI Out: %s", kMt32MissingText);
    }
    midi_out_select_output(Router(), true);
}

void midi_out_shutdown() {
    if (!external) return;
    MidiRouter* router = Router();
    // Held notes are released while the device is still open, so this should run before the
    // machine and its router go. A second call returns at once.
    if (external->open() && router) midi_out_stop_external(router);
    external->Shutdown();
    external.reset();
}

MidiOut* midi_out_device() { return external.get(); }

// Keeps the last title shown even after the warning is allowed again; midi_out_startup clears it.
const std::string& midi_out_last_warning() { return last_warning; }

// ---------------------------------------------------------------- banks

const SoundBanks& sound_banks() { return banks; }

namespace {

// The machine's MT-32 backend; without a machine, the library's own, so that
// the ROMs are found and the status is right before the first power-on.
const Mt32Backend& Mt32Library(const MidiSynth* synth) {
    static const std::unique_ptr<Mt32Backend> library = MakeMt32Backend();
    return synth ? *synth->mt32_backend : *library;
}

}  // namespace

void sound_banks_create_folder(int kind, const char* name) {
    if ((kind != 1 && kind != 2) || !config_system_path[0] || !name) return;
    MakeDirectories(SoundBankPath(config_system_path, name));
}

void sound_banks_scan_mt32() {
    MidiSynth* synth = Synth();
    std::vector<std::string> folders;
    // With option 1 only the user's folder is searched, and an empty path means no folder at all,
    // not the default one.
    if (config_audio.MT32ROMDirOption == 1) {
        if (!config_audio.MT32ROMPath.empty()) folders.push_back(config_audio.MT32ROMPath);
    } else if (config_system_path[0]) {
        folders.push_back(SoundBankPath(config_system_path, "MT-32"));
    }
    banks.ScanMt32(Mt32Library(synth), folders);
    // The old index belonged to the previous list. An open synth is then reopened from the new
    // one, or closed if no set is left.
    chosen_set = -1;
    if (synth && synth->ready[kMidiTargetMt32]) sound_banks_open_mt32();
}

void sound_banks_scan_soundfonts() {
    std::vector<std::string> folders;
    if (config_system_path[0]) folders.push_back(SoundBankPath(config_system_path, "SoundFonts"));
    const std::string base = BaseFolder();
    if (!base.empty()) folders.push_back(SoundBankPath(base, "soundfonts"));
    banks.ScanSoundFonts(config_audio.SoundFontOption, config_audio.SoundFont, folders);
    MidiSynth* synth = Synth();
    // An unchanged path keeps the loaded SoundFont. On a change the drop comes first, because
    // sound_banks_prepare_synth returns early while the synth is marked ready.
    if (synth && synth->ready[kMidiTargetGeneralMidi] && synth->soundfont_path != banks.soundfont_path) {
        synth->DropSoundFont();
        if (!banks.soundfont_path.empty()) sound_banks_prepare_synth(kMidiTargetGeneralMidi);
    }
}

// Model 0 or below takes the first set, 1 and 2 stand for themselves, and anything higher counts
// as 3, so 7 looks for kind 3. If no set has that kind the first is used; -1 means there are none.
int sound_banks_get_mt32_set_index() {
    if (banks.sets.empty()) return -1;
    int model = config_audio.MT32Model;
    if (model < 0) model = 0;
    if (model > 2) model = 3;
    if (model == 0) return 0;
    for (size_t i = 0; i < banks.sets.size(); ++i)
        if (banks.sets[i].model_kind == model) return static_cast<int>(i);
    return 0;
}

bool sound_banks_open_mt32() {
    MidiSynth* synth = Synth();
    if (!synth) return false;
    chosen_set = sound_banks_get_mt32_set_index();
    if (chosen_set < 0 || banks.mt32_open_failed) {
        synth->CloseMt32();
        return false;
    }
    const Mt32RomSet& set = banks.sets[static_cast<size_t>(chosen_set)];
    if (synth->OpenMt32(set)) {
        Log::Print("MIDI Out: built-in MT-32 is %s", set.name.c_str());
        return true;
    }
    // From now on midi_out_choose_device refuses the MT-32 synth, so the music moves to a
    // fallback.
    banks.mt32_open_failed = true;
    Log::Print("MIDI Out: unable to open the %s ROMs in %s", set.name.c_str(), banks.found_folder.c_str());
    return false;
}

// Called every frame while a built-in synth is wanted, so an open bank returns early and a failed
// one is not tried again.
bool sound_banks_prepare_synth(int target) {
    MidiSynth* synth = Synth();
    if (!synth) return false;
    if (target == kMidiTargetMt32) {
        if (banks.sets.empty() || banks.mt32_open_failed) return false;
        if (synth->ready[kMidiTargetMt32]) return true;
        return sound_banks_open_mt32();
    }
    if (target != kMidiTargetGeneralMidi) return false;
    if (banks.soundfont_path.empty() || banks.soundfont_failed) return false;
    if (synth->ready[kMidiTargetGeneralMidi]) return true;
    if (synth->LoadSoundFont(banks.soundfont_path)) {
        Log::Print("MIDI Out: built-in SoundFont %s", banks.soundfont_path.c_str());
        return true;
    }
    banks.soundfont_failed = true;
    Log::Print("MIDI Out: unable to load the SoundFont %s", banks.soundfont_path.c_str());
    return false;
}

std::string sound_banks_mt32_status() { return banks.Mt32Status(Mt32Library(Synth())); }

std::string sound_banks_soundfont_status() { return banks.SoundFontStatus(); }
