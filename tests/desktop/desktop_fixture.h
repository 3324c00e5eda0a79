#pragma once
// Shared by the desktop tests that run the program in this process.

#include <stdlib.h>

#include <string>

#include <SDL3/SDL.h>

// SDL keeps its own copy of the environment once it has read it; both are set.
inline void SetDesktopEnv(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1);
    SDL_SetEnvironmentVariable(SDL_GetEnvironment(), name, value.c_str(), true);
}

// A scratch folder as the user's data folder, the offscreen video driver and
// the disk audio driver writing into the folder; returns the folder.
inline std::string PrepareDesktopRun(const char* prefix) {
    std::string pattern = std::string("/tmp/") + prefix + "_XXXXXX";
    std::string dir = mkdtemp(pattern.data());
    SetDesktopEnv("XDG_DATA_HOME", dir);
    SetDesktopEnv("SDL_VIDEO_DRIVER", "offscreen");
    SetDesktopEnv("SDL_AUDIO_DRIVER", "disk");
    SetDesktopEnv("SDL_AUDIO_DISK_OUTPUT_FILE", dir + "/audio.raw");
    return dir;
}
