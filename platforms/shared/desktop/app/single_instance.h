#pragma once
// One desktop instance per user session: a second start hands its media and
// symbol paths to the first through a mailbox file and ends.

#include <string>

extern bool single_instance_initialized;
extern bool single_instance_disabled;
extern bool single_instance_primary;
extern bool single_instance_message_pending;
// Where the single-instance lock lives.
struct SingleInstanceModule {
    std::string folder;
};
SingleInstanceModule& single_instance_module();
extern std::string single_instance_lock_path;
extern std::string single_instance_mailbox_path;
extern std::string single_instance_media;
extern std::string single_instance_symbols;

// Finds (and makes) the private instance folder: $XDG_RUNTIME_DIR/korvane,
// else "instance" in the settings folder. A folder that is not ours, or that
// others can enter, turns the feature off for this run.
void single_instance_init();
// True: go on as the first instance. False: another instance holds the lock
// and has been handed the paths (when there were any); end with code 0.
bool single_instance_acquire(const char* media_path, const char* symbol_path);
// The first instance's check for a message; sets the pending flag.
void single_instance_poll();
void single_instance_destroy();
