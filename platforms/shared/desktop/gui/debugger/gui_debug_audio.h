#pragma once
// The debugger's audio windows: Sound Control with the six debugger mutes,
// the FM chips (meters, registers, one channel with mute and solo), the
// Sound Blaster's DSP and mixer, MIDI with the MPU-401, the Gravis
// UltraSound's voices and CD audio. They read the devices and change only
// the debugger mutes and the FM channel masks, through the core's verbs.

#include <cstdint>

void gui_debug_window_sound_control();
void gui_debug_window_opl();
void gui_debug_window_sound_blaster();
void gui_debug_window_midi();
void gui_debug_window_ultrasound();
void gui_debug_window_cd_audio();

// Once per frame: the FM chips keep their per-channel scope rings only while
// the OPL window is open.
void gui_debug_audio_frame();

// The shared controls.
bool gui_debug_mute_button(const char* id, bool muted, const char* tooltip);
bool gui_debug_solo_button(const char* id, bool active);
// Fills the host's scope buffer from `samples` and draws one scope.
void gui_debug_scope_samples(const char* id, const int16_t* samples, int stride, int count, float scale, float width,
                             float height, uint32_t color);
// Left and right of one mixer source (0 FM, 1 PCM, 2 CD-DA, 4 GUS, 5 MIDI, others the buzzer).
void gui_debug_mix_scopes(const char* id, int source, float scale, float width, float height);

// The OPL window's selected channel (across both chips of a Sound Blaster Pro).
int& gui_debug_opl_selected_channel();
// How often the UltraSound window took a row of voice history.
uint64_t gui_debug_gus_history_updates();
