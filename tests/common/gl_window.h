#pragma once
// A hidden SDL3 window with an OpenGL 3.3 core context on a private X server
// (Xvfb, software rendering), for the renderer's tests and benchmarks.

#include <string>

// Starts the X server and the window once per process, and makes the
// window's context current on every call; later calls return the first
// result. `error` tells why it failed.
bool gl_window_open(std::string* error);
// Ends the X server started by gl_window_open (registered with atexit too).
void gl_window_close();
