#pragma once
// Where the machine's MIDI music goes: the built-in synthesizer for the kind
// of music the game plays, an ALSA port of the host, or nothing. The banks of
// the built-in synthesizers (MT-32 ROM sets, the SoundFont) are found here
// too. Everything runs on the main thread; the external device's own thread
// lives in MidiOut.

#include <memory>
#include <string>

#include "audio/midi_out.h"

class MidiRouter;
class SoundBanks;

// Music type: 0 General MIDI, 1 MT-32.
int midi_out_get_music_type();
bool midi_out_get_music_type_source();
// 0 built-in, 1 external device, 2 none.
int midi_out_get_output_choice(int type);
bool midi_out_choose_device(int type, int choice, const std::string& port, int* out_target, std::string* out_name);
void midi_out_get_fallback_device(int type, int* out_target, std::string* out_name);
std::string midi_out_get_device_name();
std::string midi_out_get_target_label();
bool midi_out_is_builtin_active();
// The title of the last missing-output warning ("" none since the start).
const std::string& midi_out_last_warning();

void midi_out_select_output(MidiRouter* router, bool force);
// Before each machine frame.
void midi_out_update();
// After each machine frame: `frames` stereo frames were produced.
void midi_out_frame_step(int frames);
void midi_out_reset(MidiRouter* router);
void midi_out_release_notes(MidiRouter* router);
void midi_out_release_notes_once();
void midi_out_stop_external(MidiRouter* router);
// While the front rewinds instead of running the machine, once per frame.
void midi_out_rewinding();
void midi_out_after_state_load();

// Start-up: the sending thread, the bank folders and their scans, the first
// choice of output. `device` replaces the host's ALSA sequencer (tests).
void midi_out_startup(std::unique_ptr<MidiOutDevice> device = nullptr);
void midi_out_shutdown();
MidiOut* midi_out_device();

// Banks of the built-in synthesizers.
void sound_banks_scan_mt32();
void sound_banks_scan_soundfonts();
int sound_banks_get_mt32_set_index();
bool sound_banks_open_mt32();
bool sound_banks_prepare_synth(int target);
void sound_banks_create_folder(int kind, const char* name);
const SoundBanks& sound_banks();
std::string sound_banks_mt32_status();
std::string sound_banks_soundfont_status();
