#pragma once
// The emulated screen's picture as a plain texture copy into the window.

#include <imgui.h>

// Makes the copy program; needs the window's OpenGL context. False leaves
// the picture to the GUI library's image drawing.
bool gui_screen_blit_init();
void gui_screen_blit_shutdown();
// Adds the picture of `texture` (texture coordinates 0..u1, 0..v1) over
// p0..p1 to the draw list; false when the program is not there.
bool gui_screen_blit_add(ImDrawList* dl, unsigned texture, ImVec2 p0, ImVec2 p1, float u1, float v1);

// Takes the large opaque one-colour rectangles of the GUI library's draw
// lists (a menu bar's background) out of its blended, texture-sampling
// program and draws them with a plain fill of their own, in their place;
// each pixel stays as the library draws it. Call between the GUI library's
// frame end and its draw. Returns the rectangles taken (none without the
// fill program).
int gui_screen_blit_opaque_rects(ImDrawData* data);

// The GUI library fills a convex shape (a rounded window, popup or toast
// background) as a fan from its first point: long thin triangles across the
// whole shape, each of which a software rasteriser shades block by block
// along its edges. Each such shape of one colour is cut again from the same
// points as a zig-zag across its short side: the same number of triangles,
// covering the same pixels once each. Call between the GUI library's frame
// end and its draw. Returns the shapes cut again (none without the fill
// program).
int gui_screen_blit_even_fans(ImDrawData* data);
