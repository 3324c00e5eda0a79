#pragma once
// The renderer of the emulated picture. The shell needs only these three.

// Makes the renderer's objects on the current OpenGL context; false when it
// cannot.
bool ogl_renderer_init();
// Frees what ogl_renderer_init made (before the context goes away).
void ogl_renderer_destroy();
// Draws the emulated picture into the window's back buffer; `new_frame` is
// false when no emulated frame ran, and the last picture is shown again.
void ogl_renderer_render(bool new_frame);
