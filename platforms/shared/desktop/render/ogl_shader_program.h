#pragma once
// The GLSL programs every picture goes through: compile and link helpers, the
// full-screen triangle all passes draw, the quad program, and the monitor
// controls (brightness, contrast, saturation, hue, colour temperature, gamma).

#include <epoxy/gl.h>

#include <cstddef>

#include "render/render_input.h"

// The colour transform the knobs give: out = pow(clamp(matrix * in + offset), exponent).
struct MonitorTransform {
    float matrix[9];  // 3 x 3, column by column
    float offset[3];
    float exponent;
};

GLuint ogl_shader_program_compile(GLenum stage, const char* name, const char* const* sources, int count, char* error,
                                  size_t error_capacity);
GLuint ogl_shader_program_link(GLuint vertex, GLuint fragment, const char* name, char* error, size_t error_capacity);
GLuint ogl_shader_program_compile_pass(const char* name, const char* fragment_source, char* error,
                                       size_t error_capacity);
bool ogl_shader_program_init_quad();
void ogl_shader_program_init_monitor();
bool ogl_shader_program_monitor_needed();
void ogl_shader_program_update_monitor();
void ogl_shader_program_draw_monitor(GLuint target_texture, int width, int height);
// Releases the programs, textures, buffers and framebuffer made at start-up.
void ogl_shader_program_destroy();
// Draws the full-screen triangle with the program in use.
void ogl_shader_program_draw_triangle();

void colour_temperature_to_rgb(double kelvin, double& red, double& green, double& blue);
MonitorTransform ogl_monitor_compute(const MonitorSettings& settings);
bool ogl_monitor_is_neutral(const MonitorSettings& settings);

void ogl_set_texture_filter(bool linear);
// A clamped, nearest-filtered 2D texture, left bound on the active unit.
GLuint ogl_make_texture(GLint internal_format, int width, int height, GLenum format, GLenum type, const void* data);
// Deletes the texture when it exists and sets the name to 0.
void ogl_delete_texture(GLuint& texture);

GLuint ogl_shader_program_monitor_output_texture();
GLuint ogl_shader_program_monitor_framebuffer();
GLuint ogl_shader_program_quad_program();
