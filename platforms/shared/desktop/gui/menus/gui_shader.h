#pragma once
// The Shader submenu and the Shader Parameters window over the renderer's
// shader chain and the catalogue of bundled presets.

struct ShaderCatalogEntry;
struct ShaderParameter;
struct ShaderPreset;

// The shader parameters window.
struct GuiShaderMenuModule {
    // The window's state: shown, just switched on, the preset it last showed and
    // the frames left during which it is placed at the centre.
    bool params_open = false;
    bool params_opened = false;
    char params_name[1024] = {};
    int params_center_frames = 0;
};
GuiShaderMenuModule& gui_shader_menu_module();

// The decimals a value shows with (0..4).
int gui_decimals_of(float value);
// A preset of at least one pass is loaded into a ready chain and shaders are on.
bool gui_shader_active();
// The entry names the configured preset (same path or same file name).
bool gui_shader_preset_is_active(const ShaderCatalogEntry& entry);
// Loads the entry unless it is the active preset, then applies `variant`
// (-1 none) and says so; false (with an error toast) when it cannot load.
bool gui_shader_preset_load(const ShaderCatalogEntry& entry, int variant);
// "Pixel Perfect": the chain is cleared when a preset is active.
void gui_shader_pixel_perfect();
void gui_shader_restore_defaults();

// How a parameter is edited: 0 check box, 1 integer slider, 2 float slider,
// with its format.
struct GuiShaderWidget {
    int kind = 2;
    const char* format = "";
};
GuiShaderWidget gui_shader_parameter_widget(const ShaderParameter& p);
// The order the window lists the preset's parameters in: each group once, at
// its first parameter's place, with all of its parameters under it (a preset
// may name a group again further down its list). Writes parameter_count
// indices to `order` and returns that count.
int gui_shader_parameter_order(const ShaderPreset& preset, int* order);

void gui_menu_shader();
void gui_window_shader_parameters();
