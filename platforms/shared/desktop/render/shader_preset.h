#pragma once
// Shader preset files (.kshader): an INI description of up to 32 fragment
// shader passes, their user parameters and named sets of parameter values
// (variants), and the catalog of presets found in the bundled shaders folder.
// Parsing only; compiling and running the passes is the shader chain's job.

#include <cstddef>
#include <string>

constexpr int kShaderMaxPasses = 32;
constexpr int kShaderMaxParameters = 256;
constexpr int kShaderMaxVariants = 32;
constexpr int kShaderCatalogMax = 64;
constexpr int kShaderPathSize = 1024;
// Presets and shader sources above this size are refused rather than read.
constexpr long kShaderMaxFileBytes = 1024 * 1024;

struct ShaderPresetPass {
    char shader_path[kShaderPathSize];
    char alias[64];
    bool linear_filter;
    bool feedback;
    bool history;
    bool float_framebuffer;
    int scale_type_x;
    int scale_type_y;
    float scale_x;
    float scale_y;
    int absolute_width;
    int absolute_height;
};

struct ShaderParameter {
    char name[64];
    char label[128];
    char group[128];
    float value;
    float default_value;
    float minimum;
    float maximum;
    float step;
};

struct ShaderVariant {
    char name[64];
    int override_count;
    int parameter_indices[kShaderMaxParameters];
    float values[kShaderMaxParameters];
};

struct ShaderPreset {
    char name[128];
    char group[128];
    char path[kShaderPathSize];
    char directory[kShaderPathSize];
    char first_shader_path[kShaderPathSize];
    int pass_count;
    ShaderPresetPass passes[kShaderMaxPasses];
    int parameter_count;
    ShaderParameter parameters[kShaderMaxParameters];
    int variant_count;
    int default_variant;
    int current_variant;
    ShaderVariant variants[kShaderMaxVariants];
};

class IniFile;

bool shader_preset_load(const char* path, ShaderPreset* out, char* error, size_t error_capacity);
// The whole file as bytes. `error` holds 2048 bytes when given.
bool shader_preset_read_file(const char* path, std::string& out, char* error);
// `out` holds kShaderPathSize bytes.
bool shader_preset_resolve_path(const char* path, const char* directory, char* out, char* error, size_t error_capacity);
void shader_preset_apply_variant(ShaderPreset& preset, int variant);
float shader_preset_get_variant_value(const ShaderPreset& preset, int variant, int parameter);
bool file_exists_utf8(const char* path);

bool shader_preset_parse_passes(const IniFile& ini, ShaderPreset& preset, char* error, size_t error_capacity);
void shader_preset_parse_parameters(const IniFile& ini, ShaderPreset& preset);
void shader_preset_parse_variants(const IniFile& ini, ShaderPreset& preset);
int shader_preset_parse_scale_type(const std::string& text, int fallback);

bool ini_value_to_bool(const std::string& text);
int ini_value_to_int(const std::string& text, int fallback);
float ini_value_to_float(const std::string& text, float fallback);

// --- catalog ---

struct ShaderCatalogEntry {
    char name[128];
    char group[128];
    char path[kShaderPathSize];
    int variant_count;
    char variant_names[kShaderMaxVariants][64];
};

struct ShaderPresetCatalog {
    bool scanned;
    int count;
    char shaders_folder[kShaderPathSize];
    ShaderCatalogEntry entries[kShaderCatalogMax];
};

// Finds the shaders folder near the program once; later calls return at once.
void shader_preset_scan_catalog();
// The same search over the given roots (any may be null); runs every time.
void shader_preset_scan_catalog_roots(const char* base_path, const char* executable_folder,
                                      const char* current_directory);
bool shader_preset_list_folder(const char* folder);
// The folder of the executable at `path`, or the parent of a folder named
// "server"; empty when the path has no folder part.
std::string shader_preset_executable_folder(const std::string& path);
const ShaderPresetCatalog& shader_preset_catalog();
// Forgets the catalog so the next scan searches again (tests, context reloads).
void shader_preset_catalog_reset();

// Each preset's chosen variant and values are kept in a settings section of
// its own, named "ShaderPreset." and the preset's file name, so a preset
// moved to another folder keeps them.
std::string render_preset_section(const std::string& preset_path);
// The stored variant name; false when none is stored.
bool render_preset_variant(const IniFile& ini, const std::string& preset_path, std::string& out);
// The stored value of one parameter; false when none is stored or it is no number.
bool render_preset_parameter(const IniFile& ini, const std::string& preset_path, const std::string& name, float& out);
