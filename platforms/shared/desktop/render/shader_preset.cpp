/*
 * Turns a .kshader INI description into a fixed-size ShaderPreset and keeps one process-wide
 * catalog of the presets found in a shaders folder. A load checks the path, reads the INI, then
 * parses passes, parameters and variants in that order, because variants store indices into the
 * parsed parameters. The catalog scan runs the same loader on candidate files, so a preset that
 * fails to load is not listed. The two halves also meet in path resolution, which falls back to
 * the folder the catalog found. The last functions read a preset's saved variant and parameter
 * values from a settings INI.
 */
#include "render/shader_preset.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/ini_file.h"
#include "base/log.h"
#include "base/string_util.h"
#include "base/host_files.h"

#ifdef KORVANE_HAVE_SDL3
#include <SDL3/SDL.h>
#endif

namespace {

void SetError(char* error, size_t capacity, const std::string& text) { CopyBounded(error, text.c_str(), capacity); }

std::string Joined(const char* reason, const std::string& detail) { return std::string(reason) + ": " + detail; }

// A missing section reads as an empty string, which the parsers treat as "not set" and replace
// with a default or a fallback key.
std::string Get(const IniFile& ini, const std::string& section, const std::string& key) {
    const IniSection* s = ini.Find(section);
    return s ? s->Get(key) : std::string();
}

// Answers false when stat fails or the path is not a regular file, leaving those cases to the
// reader. A file of exactly 1048576 bytes still passes.
bool FileTooLarge(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > kShaderMaxFileBytes;
}

ShaderPresetCatalog g_catalog{};

}  // namespace

// Success of stat is the whole test, so a directory counts as existing too.
bool file_exists_utf8(const char* path) {
    if (!path || !path[0]) return false;
    struct stat st {};
    return stat(path, &st) == 0;
}

// The spellings are matched exactly: "TRUE", "on" and an empty string are false, so an unset key
// reads as off.
bool ini_value_to_bool(const std::string& t) {
    return t == "1" || t == "true" || t == "True" || t == "yes" || t == "Yes";
}

// Reads a leading decimal number and ignores what follows it: "12px" gives 12, while "px" gives
// the fallback.
int ini_value_to_int(const std::string& text, int fallback) {
    if (text.empty()) return fallback;
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(start, &end, 10);
    // strtol leaves end at the start when it found no digits, which tells "no number" apart from a
    // real 0.
    if (end == start) return fallback;
    // Out-of-range numbers end at the nearest int rather than wrapping.
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int)v;
}

// Like the int version, takes the longest leading number, so "0.5x" gives 0.5. strtof also accepts
// "nan" and "inf", so callers that need a finite or positive value must check for it.
float ini_value_to_float(const std::string& text, float fallback) {
    if (text.empty()) return fallback;
    const char* start = text.c_str();
    char* end = nullptr;
    float v = std::strtof(start, &end);
    if (end == start) return fallback;
    return v;
}

// The codes are 0 source, 1 viewport, 2 previous and 3 absolute. Empty or unknown text returns the
// fallback, which lets the per-axis keys inherit the shared one.
int shader_preset_parse_scale_type(const std::string& t, int fallback) {
    if (t == "Source" || t == "source" || t == "Original" || t == "original") return 0;
    if (t == "Viewport" || t == "viewport" || t == "FinalViewport" || t == "final_viewport") return 1;
    if (t == "Previous" || t == "previous") return 2;
    if (t == "Absolute" || t == "absolute") return 3;
    return fallback;
}

// A filter may be written as a switch or by name; an empty or unknown value means not linear.
static bool FilterIsLinear(const std::string& t) {
    return ini_value_to_bool(t) || t == "Linear" || t == "linear" || t == "Bilinear" || t == "bilinear";
}

// On success out holds the exact bytes; on failure it is empty, so a partial source does not reach
// the caller.
bool shader_preset_read_file(const char* path, std::string& out, char* error) {
    constexpr size_t kCap = 2048;
    out.clear();
    if (error) error[0] = '\0';
    std::string p = path ? path : "";
    FILE* f = open_file_utf8(p, "rb");
    if (!f) {
        if (error) SetError(error, kCap, Joined("Unable to open shader file", p));
        return false;
    }
    // The size stays -1 if seeking to the end fails, so the check below covers that case and a
    // failed ftell together.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        if (error) SetError(error, kCap, Joined("Unable to read shader file size", p));
        return false;
    }
    // Checked before the resize, so an oversized file costs no allocation.
    if (size > kShaderMaxFileBytes) {
        std::fclose(f);
        if (error) SetError(error, kCap, Joined("Shader file too large", p));
        return false;
    }
    out.resize((size_t)size);
    // An empty file is a success: the read is skipped and got equals the size, 0.
    size_t got = size ? std::fread(out.data(), 1, (size_t)size, f) : 0;
    std::fclose(f);
    if (got != (size_t)size) {
        out.clear();
        if (error) SetError(error, kCap, Joined("Unable to read shader file", p));
        return false;
    }
    return true;
}

// An absolute path is tried as it stands. A relative one is tried against the preset's directory
// first and then the catalog's shaders folder, so a file beside the preset wins. out is written
// only when a candidate is accepted.
bool shader_preset_resolve_path(const char* path, const char* directory, char* out, char* error, size_t cap) {
    // Presets written on Windows use '\'; on this system they name '/'.
    std::string p = path ? path : "";
    std::replace(p.begin(), p.end(), '\\', '/');
    // The length is checked first so that a path too long for out is refused instead of being cut
    // to a different name; the longest accepted is 1023 characters plus the terminator.
    auto accept = [&](const std::string& candidate) {
        if (candidate.size() >= (size_t)kShaderPathSize || !file_exists_utf8(candidate.c_str())) return false;
        CopyBounded(out, candidate.c_str(), kShaderPathSize);
        return true;
    };
    if (!p.empty() && p[0] == '/') {
        if (accept(p)) return true;
    } else if (!p.empty()) {
        if (accept(JoinPath(directory ? directory : "", p))) return true;
        // The first relative miss may trigger a whole catalog scan. When this call comes from
        // within that scan it returns at once and the folder is still empty, so just the preset's
        // own directory counts there.
        shader_preset_scan_catalog();
        const std::string folder = g_catalog.shaders_folder;
        if (!folder.empty() && accept(JoinPath(folder, p))) return true;
    }
    SetError(error, cap, Joined("Shader file not found", path ? path : ""));
    return false;
}

// Stops at the first pass without a usable shader file. pass_count is set only after the loop, so
// a failed parse does not announce half-filled passes.
bool shader_preset_parse_passes(const IniFile& ini, ShaderPreset& preset, char* error, size_t cap) {
    // A missing or zero Passes gives 1, and 99 gives 32, which keeps i inside the passes array.
    int count = std::clamp(ini_value_to_int(Get(ini, "Preset", "Passes"), 1), 1, kShaderMaxPasses);
    for (int i = 0; i < count; ++i) {
        ShaderPresetPass& pass = preset.passes[i];
        std::memset(&pass, 0, sizeof pass);
        pass.scale_type_x = pass.scale_type_y = 1;
        pass.scale_x = pass.scale_y = 1.0f;
        const std::string section = "Pass" + std::to_string(i);
        std::string path = Get(ini, section, "Path");
        CopyBounded(pass.alias, Get(ini, section, "Alias").c_str(), sizeof pass.alias);
        // Pass 0 may also take its shader from [Shader] Path or [Preset] Shader, so a
        // single-shader preset needs no Pass0 section. Later passes have no such fallback.
        if (i == 0 && path.empty()) path = Get(ini, "Shader", "Path");
        if (i == 0 && path.empty()) path = Get(ini, "Preset", "Shader");
        if (path.empty()) {
            SetError(error, cap, section + " does not define Path");
            return false;
        }
        if (!shader_preset_resolve_path(path.c_str(), preset.directory, pass.shader_path, error, cap)) return false;
        std::string filter = Get(ini, section, "Filter");
        if (i == 0 && filter.empty()) filter = Get(ini, "Shader", "Filter");
        pass.linear_filter = FilterIsLinear(filter);
        pass.feedback = ini_value_to_bool(Get(ini, section, "Feedback"));
        pass.history = ini_value_to_bool(Get(ini, section, "History"));
        pass.float_framebuffer = ini_value_to_bool(Get(ini, section, "FloatFramebuffer"));
        // The shared ScaleType, viewport if unset, becomes the fallback for both axes. The same
        // goes for Scale below: Scale=2 with ScaleY=0.5 gives 2 across and 0.5 down.
        int t = shader_preset_parse_scale_type(Get(ini, section, "ScaleType"), 1);
        pass.scale_type_x = shader_preset_parse_scale_type(Get(ini, section, "ScaleTypeX"), t);
        pass.scale_type_y = shader_preset_parse_scale_type(Get(ini, section, "ScaleTypeY"), t);
        float s = ini_value_to_float(Get(ini, section, "Scale"), 1.0f);
        pass.scale_x = ini_value_to_float(Get(ini, section, "ScaleX"), s);
        pass.scale_y = ini_value_to_float(Get(ini, section, "ScaleY"), s);
        pass.absolute_width = ini_value_to_int(Get(ini, section, "AbsoluteWidth"), 0);
        pass.absolute_height = ini_value_to_int(Get(ini, section, "AbsoluteHeight"), 0);
        // Written as a negated comparison so that NaN, which compares false with everything,
        // becomes 1 along with zero and negative scales.
        if (!(pass.scale_x > 0.0f)) pass.scale_x = 1.0f;
        if (!(pass.scale_y > 0.0f)) pass.scale_y = 1.0f;
    }
    preset.pass_count = count;
    CopyBounded(preset.first_shader_path, preset.passes[0].shader_path, sizeof preset.first_shader_path);
    return true;
}

// Entries in [Parameters] give a name and a default; the optional [Parameter.<name>] section adds
// label, group and range. This must run before the variants are parsed, as they look names up in
// the result.
void shader_preset_parse_parameters(const IniFile& ini, ShaderPreset& preset) {
    preset.parameter_count = 0;
    const IniSection* section = ini.Find("Parameters");
    if (!section) return;
    for (const auto& [key, value] : section->Entries()) {
        // Entries past the 256th are dropped without an error.
        if (preset.parameter_count >= kShaderMaxParameters) break;
        ShaderParameter& p = preset.parameters[preset.parameter_count];
        std::memset(&p, 0, sizeof p);
        CopyBounded(p.name, key.c_str(), sizeof p.name);
        // The key serves as the label unless the detail section gives one.
        CopyBounded(p.label, key.c_str(), sizeof p.label);
        float def = ini_value_to_float(value, 0.0f);
        p.minimum = 0.0f;
        p.maximum = 1.0f;
        p.step = 0.01f;
        const std::string detail = "Parameter." + key;
        const std::string label = Get(ini, detail, "Label");
        if (!label.empty()) CopyBounded(p.label, label.c_str(), sizeof p.label);
        CopyBounded(p.group, Get(ini, detail, "Group").c_str(), sizeof p.group);
        p.minimum = ini_value_to_float(Get(ini, detail, "Min"), p.minimum);
        p.maximum = ini_value_to_float(Get(ini, detail, "Max"), p.maximum);
        p.step = ini_value_to_float(Get(ini, detail, "Step"), p.step);
        // A reversed range is put in order before the clamp, which needs minimum <= maximum.
        if (p.minimum > p.maximum) std::swap(p.minimum, p.maximum);
        // The default is pulled into the range: with no detail section the range is 0 to 1, so
        // "gain=1.5" ends as 1 in both value and default_value.
        p.value = p.default_value = std::min(std::max(def, p.minimum), p.maximum);
        ++preset.parameter_count;
    }
}

// Fills the variants as sparse lists of parameter index and value, then applies the default one.
// It relies on the preset's parameters being parsed already.
void shader_preset_parse_variants(const IniFile& ini, ShaderPreset& preset) {
    int count = std::clamp(ini_value_to_int(Get(ini, "Preset", "Variants"), 0), 0, kShaderMaxVariants);
    for (int i = 0; i < count; ++i) {
        ShaderVariant& v = preset.variants[i];
        std::memset(&v, 0, sizeof v);
        const std::string section = "Variant" + std::to_string(i);
        std::string name = Get(ini, section, "Name");
        // An unnamed variant is called after its section, such as "Variant0".
        CopyBounded(v.name, (name.empty() ? section : name).c_str(), sizeof v.name);
        const IniSection* s = ini.Find(section);
        // A variant without a section still counts; it has no overrides and so gives the parameter
        // defaults.
        if (!s) continue;
        for (const auto& [key, value] : s->Entries()) {
            // "Name" is reserved for the variant's own name, so a parameter called that cannot be
            // overridden here.
            if (key == "Name" || v.override_count >= kShaderMaxParameters) continue;
            for (int k = 0; k < preset.parameter_count; ++k) {
                const ShaderParameter& p = preset.parameters[k];
                // Keys that match no parameter fall through the loop and are ignored.
                if (key != p.name) continue;
                float x = ini_value_to_float(value, p.default_value);
                // The index is stored rather than the name, so the parameters must keep their
                // order from here on.
                v.parameter_indices[v.override_count] = k;
                v.values[v.override_count] = std::min(std::max(x, p.minimum), p.maximum);
                ++v.override_count;
                break;
            }
        }
    }
    // Must be set before the apply call below, which checks the variant number against it.
    preset.variant_count = count;
    int def = ini_value_to_int(Get(ini, "Preset", "DefaultVariant"), 0);
    if (def <= 0) def = 0;
    // With Variants=3, DefaultVariant=7 becomes 2; with no variants it becomes 0.
    if (def > count - 1) def = count > 0 ? count - 1 : 0;
    preset.default_variant = def;
    shader_preset_apply_variant(preset, def);
}

// An unknown parameter gives 0, and an unknown variant gives the parameter's default.
float shader_preset_get_variant_value(const ShaderPreset& preset, int v, int k) {
    if (k < 0 || k >= preset.parameter_count) return 0.0f;
    float value = preset.parameters[k].default_value;
    if (v >= 0 && v < preset.variant_count) {
        const ShaderVariant& var = preset.variants[v];
        // The loop runs to the end, so if an index appears twice the later override wins.
        for (int i = 0; i < var.override_count; ++i)
            if (var.parameter_indices[i] == k) value = var.values[i];
    }
    return value;
}

// Rewrites the current value of each parameter, so values changed since the last call are lost. A
// number out of range selects variant 0; if the preset has no variants, the lookup then yields the
// defaults.
void shader_preset_apply_variant(ShaderPreset& preset, int v) {
    if (v < 0 || v >= preset.variant_count) v = 0;
    for (int k = 0; k < preset.parameter_count; ++k)
        preset.parameters[k].value = shader_preset_get_variant_value(preset, v, k);
    preset.current_variant = v;
}

// Failures up to the INI read leave out untouched; a failure in the passes leaves it partly
// filled, so its contents count only when this returns true. On success the error text is empty if
// a buffer was given.
bool shader_preset_load(const char* path, ShaderPreset* out, char* error, size_t cap) {
    if (error && cap) error[0] = '\0';
    if (!path || !path[0]) {
        SetError(error, cap, "No shader preset path provided");
        return false;
    }
    const std::string p = path;
    const bool ext_ok = EndsWithNoCase(p, ".kshader");
    if (!ext_ok) {
        SetError(error, cap, "Shader presets must use the .kshader extension");
        return false;
    }
    if (!out) {
        SetError(error, cap, "Invalid shader preset destination");
        return false;
    }
    if (!file_exists_utf8(path)) {
        SetError(error, cap, Joined("Shader preset not found", p));
        return false;
    }
    // Refuses the file by size before the INI reader takes it in.
    if (FileTooLarge(path)) {
        SetError(error, cap, Joined("Shader file too large", p));
        return false;
    }
    IniFile ini;
    if (!IniFileStream::Read(p, ini)) {
        SetError(error, cap, Joined("Unable to read shader preset", p));
        return false;
    }
    // Clears whatever an earlier load left, which matters because the catalog scan reuses one
    // preset for many files. It also means the struct must stay plain data.
    std::memset(out, 0, sizeof *out);
    CopyBounded(out->path, path, sizeof out->path);
    // Either slash ends the directory part. A bare "crt.kshader" gets ".", so its shaders are
    // looked up in the current directory.
    size_t cut = p.find_last_of("/\\");
    CopyBounded(out->directory, cut == std::string::npos ? "." : p.substr(0, cut).c_str(), sizeof out->directory);
    std::string name = Get(ini, "Preset", "Name");
    // Without a Name the file name minus its extension is used: "a/crt.kshader" gives "crt".
    if (name.empty()) {
        name = FileNameOf(p);
        size_t dot = name.find_last_of('.');
        if (dot != std::string::npos) name.resize(dot);
    }
    CopyBounded(out->name, name.c_str(), sizeof out->name);
    CopyBounded(out->group, Get(ini, "Preset", "Group").c_str(), sizeof out->group);
    if (!shader_preset_parse_passes(ini, *out, error, cap)) return false;
    shader_preset_parse_parameters(ini, *out);
    shader_preset_parse_variants(ini, *out);
    return true;
}

// --- catalog ---

const ShaderPresetCatalog& shader_preset_catalog() { return g_catalog; }

void shader_preset_catalog_reset() { std::memset(&g_catalog, 0, sizeof g_catalog); }

// "/opt/app/bin" gives "/opt/app", and "/opt/app/server/bin" gives "/opt/app" as well. "/bin" and
// "/server/bin" both give "/", since cutting at position 0 would leave nothing.
std::string shader_preset_executable_folder(const std::string& path) {
    size_t cut = path.find_last_of('/');
    if (cut == std::string::npos) return std::string();
    std::string folder = cut == 0 ? std::string("/") : path.substr(0, cut);
    // A server build lives in its own folder beside the desktop program's.
    size_t last = folder.find_last_of('/');
    if (last != std::string::npos && folder.substr(last + 1) == "server")
        folder = last == 0 ? "/" : folder.substr(0, last);
    return folder;
}

// Appends to the catalog without clearing it. The result says whether matching file names were
// found, not whether one of them loaded, so the caller must check the count too.
bool shader_preset_list_folder(const char* folder_text) {
    const std::string folder = folder_text ? folder_text : "";
    // Refuses a folder so long that even this short pattern would not fit in a path buffer.
    if (JoinPath(folder, "*.kshader").size() >= (size_t)kShaderPathSize) return false;
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return false;
    std::vector<std::string> names;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (EndsWithNoCase(name, ".kshader")) names.push_back(name);
    }
    closedir(dir);
    if (names.empty()) return false;
    // readdir's order is arbitrary; the cap must not depend on it.
    std::sort(names.begin(), names.end());
    // A ShaderPreset takes about 190 KB, so one is kept on the heap and reused for the whole
    // folder.
    auto scratch = std::make_unique<ShaderPreset>();
    char error[512];
    for (const std::string& name : names) {
        // The cap counts loaded presets, so broken files use up none of the 64 places.
        if (g_catalog.count >= kShaderCatalogMax) break;
        const std::string full = JoinPath(folder, name);
        if (full.size() >= (size_t)kShaderPathSize) continue;
        struct stat st {};
        if (stat(full.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        if (!shader_preset_load(full.c_str(), scratch.get(), error, sizeof error)) continue;
        // The slot is claimed after the load succeeded, so a failure leaves no gap in the entries.
        ShaderCatalogEntry& entry = g_catalog.entries[g_catalog.count++];
        std::memset(&entry, 0, sizeof entry);
        CopyBounded(entry.name, scratch->name, sizeof entry.name);
        CopyBounded(entry.group, scratch->group, sizeof entry.group);
        CopyBounded(entry.path, scratch->path, sizeof entry.path);
        entry.variant_count = scratch->variant_count;
        for (int v = 0; v < scratch->variant_count; ++v)
            CopyBounded(entry.variant_names[v], scratch->variants[v].name, sizeof entry.variant_names[v]);
    }
    return true;
}

// Tries the sub-paths under one root before moving to the next, and stops at the first folder that
// yields at least one loadable preset. Folders are not merged.
void shader_preset_scan_catalog_roots(const char* base, const char* exe, const char* cwd) {
    std::memset(&g_catalog, 0, sizeof g_catalog);
    // Set before the search because loading a preset can call back into
    // shader_preset_scan_catalog; without it that call would start the scan again and recurse. It
    // also stays set when nothing is found, so the search is not repeated until a reset.
    g_catalog.scanned = true;
    static const char* const kSubPaths[] = {"shaders", "../shared/desktop/shaders", "../../shared/desktop/shaders",
                                            "../../platforms/shared/desktop/shaders",
                                            "platforms/shared/desktop/shaders"};
    const char* roots[] = {base, exe, cwd};
    bool found = false;
    for (const char* root : roots) {
        if (found) break;
        if (!root || !root[0]) continue;
        for (const char* sub : kSubPaths) {
            const std::string candidate = JoinPath(root, sub);
            if (candidate.size() >= (size_t)kShaderPathSize) continue;
            // Every candidate starts a fresh list so a folder of broken
            // presets leaves nothing behind for the next one.
            g_catalog.count = 0;
            if (shader_preset_list_folder(candidate.c_str()) && g_catalog.count > 0) {
                CopyBounded(g_catalog.shaders_folder, candidate.c_str(), sizeof g_catalog.shaders_folder);
                found = true;
                break;
            }
        }
    }
    if (!found) {
        g_catalog.count = 0;
        Log::Print("No shader presets found. Base path: %s, executable path: %s, current directory: %s",
                   base ? base : "unknown", exe ? exe : "", cwd ? cwd : "unknown");
        return;
    }
    // Presets without a group sort by their own name among the group names, so an ungrouped "crt"
    // lands between groups "blur" and "ntsc".
    auto key = [](const ShaderCatalogEntry& e) { return e.group[0] ? e.group : e.name; };
    // Being stable, the sort keeps entries with equal keys and names in file-name order.
    std::stable_sort(g_catalog.entries, g_catalog.entries + g_catalog.count,
                     [&](const ShaderCatalogEntry& a, const ShaderCatalogEntry& b) {
                         int c = std::strcmp(key(a), key(b));  // strcmp compares as unsigned char
                         if (c != 0) return c < 0;
                         return std::strcmp(a.name, b.name) < 0;
                     });
}

void shader_preset_scan_catalog() {
    if (g_catalog.scanned) return;
    std::string exe;
    char buffer[kShaderPathSize];
    // readlink does not terminate its result, so one byte is held back for the terminator. On
    // failure exe stays empty and the search skips that root.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) {
        buffer[n] = '\0';
        exe = shader_preset_executable_folder(buffer);
    }
    std::string base, cwd;
#ifdef KORVANE_HAVE_SDL3
    // SDL keeps ownership of the base path, but the current directory string belongs to the caller
    // and must be freed.
    if (const char* b = SDL_GetBasePath()) base = b;
    if (char* c = SDL_GetCurrentDirectory()) {
        cwd = c;
        SDL_free(c);
    }
#else
    if (getcwd(buffer, sizeof buffer)) cwd = buffer;
#endif
    shader_preset_scan_catalog_roots(base.empty() ? nullptr : base.c_str(), exe.c_str(),
                                     cwd.empty() ? nullptr : cwd.c_str());
}

std::string render_preset_section(const std::string& preset_path) {
    if (preset_path.empty()) return std::string();
    return "ShaderPreset." + FileNameOf(preset_path);
}

// An empty stored name counts as none, and out is cleared even when this returns false.
bool render_preset_variant(const IniFile& ini, const std::string& preset_path, std::string& out) {
    out.clear();
    if (preset_path.empty()) return false;
    const IniSection* s = ini.Find(render_preset_section(preset_path));
    if (s && s->Has("Variant")) out = s->Get("Variant");
    return !out.empty();
}

// The early returns leave out as it was, unlike the variant lookup above.
bool render_preset_parameter(const IniFile& ini, const std::string& preset_path, const std::string& name, float& out) {
    if (preset_path.empty() || name.empty()) return false;
    const IniSection* s = ini.Find(render_preset_section(preset_path));
    if (!s || !s->Has(name)) return false;
    return ParseFloatText(s->Get(name), out);
}
