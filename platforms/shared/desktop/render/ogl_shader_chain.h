#pragma once
// The multi-pass shader chain: renders the emulated frame through the passes
// of one loaded preset, with per-pass history rings, aliased-pass feedback and
// a copy of the previous final output.

#include <epoxy/gl.h>

#include <string>

#include "render/shader_preset.h"

constexpr int kShaderMaxTextureUnits = 16;
constexpr int kShaderHistorySize = 8;
constexpr int kShaderValueUniforms = 20;

struct ShaderTextureBinding {
    int kind;   // 0 Source .. 7 OriginalIndex
    int index;  // history depth or pass number
};

struct ShaderPassProgram {
    GLuint program;
    int binding_count;
    ShaderTextureBinding bindings[kShaderMaxTextureUnits];
    GLint size_locations[6];
    GLint pass_output_size_locations[kShaderMaxPasses];
    GLint value_locations[kShaderValueUniforms];
    GLint parameter_locations[kShaderMaxParameters];
};

struct ShaderChainFrameInfo {
    int direction;
    float frames_per_second;
    float pixel_clock;
    float line_rate;
    float source_lines;
    float chroma[4];
    float active_region[4];
    float border_colour[4];
    int system_type;
    int video_mode;
    int rotation;
    int interlaced;
    int field_parity;
    int display_enabled;
    int core_flags;
};

struct ShaderPassSizes {
    int frame_width, frame_height;
    int source_width, source_height;
    int output_width, output_height;
    int viewport_width, viewport_height;
    float aspect;
    float framebuffer_scale;
    float background[3];
};

bool ogl_shader_chain_init();
void ogl_shader_chain_destroy();
bool ogl_shader_chain_load_preset(const char* path);
void ogl_shader_chain_unload();
bool ogl_shader_chain_set_parameter(int index, float value);
bool ogl_shader_chain_set_variant(int index);
bool ogl_shader_chain_run(int frames_advanced);

bool ogl_shader_chain_render_passes();
void ogl_shader_chain_update_history_feedback(const ShaderChainFrameInfo* info, int frames_advanced);
int ogl_shader_chain_pass_size(int scale_type, float scale, int absolute, int frame, int source, int viewport);
void ogl_shader_chain_bind_pass_uniforms(int pass);
void ogl_shader_chain_bind_pass_textures(int pass, GLuint source);
void ogl_shader_chain_set_pass_uniforms(int pass, const ShaderPassSizes& sizes);

// Read access for the renderer, the GUI and the tests.
bool ogl_shader_chain_ready();
bool ogl_shader_chain_loaded();
const ShaderPreset* ogl_shader_chain_preset();  // null when none is loaded
GLuint ogl_shader_chain_pass_program(int pass);
const std::string& ogl_shader_chain_last_error();
GLuint ogl_shader_chain_output_texture();
GLuint ogl_shader_chain_output_framebuffer();
void ogl_shader_chain_output_size(int& width, int& height);
int ogl_shader_chain_frame_count();
// Whether the loaded preset's output changes from frame to frame with the same
// picture: a pass reads the frame counter or the colour carrier's phase, or
// earlier frames or outputs.
bool ogl_shader_chain_moves_by_itself();
