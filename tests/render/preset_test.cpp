// Preset files, the preset catalog, the per-preset settings, the monitor
// colour math and the pass sizes: everything of the renderer that needs no
// OpenGL context.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "front/config.h"
#include "render/ogl_shader_chain.h"
#include "render/ogl_shader_program.h"
#include "render/shader_preset.h"
#include "render_files.h"

namespace {

// Pairs a load's result with its text. Load() fills it, and a test reads preset only after
// checking ok. The preset sits on the heap and moves with the result, so a reference into it, such
// as p in the tests below, holds as long as the Loaded it came from.
struct Loaded {
    bool ok;
    std::string error;
    std::unique_ptr<ShaderPreset> preset;
};

// Turns the loader's C interface into one value. The 512-byte buffer starts uninitialised and is
// copied after success as well as failure, so the loader has to leave a terminated string in both
// cases. A successful load is expected to leave an empty one.
Loaded Load(const std::string& path) {
    Loaded l{false, "", std::make_unique<ShaderPreset>()};
    char error[512];
    l.ok = shader_preset_load(path.c_str(), l.preset.get(), error, sizeof error);
    l.error = error;
    return l;
}

}  // namespace

// The table also pins the order of the checks: x.ini does not exist, yet its refusal names the
// extension, so that is judged before the file is looked for. UP.KSHADER loads, so the extension
// is compared without regard to case, while .kshade, one letter short, is refused.
TEST(ShaderPresetFile, RefusalsGiveTheirExactTexts) {
    RenderFolder dir;
    dir.Write("a.glsl", kCopyShader);
    const std::string two_passes = dir.Write("two.kshader", "[Preset]\nPasses = 2\n[Pass0]\nPath = a.glsl\n");
    const std::string missing_shader = dir.Write("missing.kshader", "[Pass0]\nPath = nowhere.glsl\n");
    const std::string upper = dir.Write("UP.KSHADER", "[Pass0]\nPath = a.glsl\n");
    struct Case {
        std::string path;
        bool ok;
        std::string error;
    } cases[] = {
        {"", false, "No shader preset path provided"},
        {dir.Path() + "/x.ini", false, "Shader presets must use the .kshader extension"},
        {dir.Path() + "/x.kshade", false, "Shader presets must use the .kshader extension"},
        {dir.Path() + "/absent.kshader", false, "Shader preset not found: " + dir.Path() + "/absent.kshader"},
        {two_passes, false, "Pass1 does not define Path"},
        {missing_shader, false, "Shader file not found: nowhere.glsl"},
        {upper, true, ""},
    };
    for (const Case& c : cases) {
        Loaded l = Load(c.path);
        EXPECT_EQ(l.ok, c.ok) << c.path;
        EXPECT_EQ(l.error, c.error) << c.path;
    }
    // The path is the one that has just loaded, so the missing destination is the sole reason for
    // this refusal.
    char error[64];
    EXPECT_FALSE(shader_preset_load(upper.c_str(), nullptr, error, sizeof error));
    EXPECT_STREQ(error, "Invalid shader preset destination");
}

// A pass count that is zero, no number or absent becomes 1, and one above 32 is cut to 32. The
// first shader's path comes out joined to the preset's folder whichever key supplied it.
TEST(ShaderPresetFile, PassCountsAndFallbacks) {
    RenderFolder dir;
    dir.Write("a.glsl", kCopyShader);
    std::string all_passes;
    // All 40 passes get a Path, so the count of 32 comes from the limit and not from a pass
    // without a shader, which would refuse the whole preset.
    for (int i = 0; i < 40; ++i) all_passes += "[Pass" + std::to_string(i) + "]\nPath = a.glsl\n";
    struct Case {
        std::string text;
        int passes;
    } cases[] = {
        {"[Preset]\nPasses = 0\n[Pass0]\nPath = a.glsl\n", 1},
        {"[Preset]\nPasses = x\n[Pass0]\nPath = a.glsl\n", 1},
        {"[Pass0]\nPath = a.glsl\n", 1},
        {"[Preset]\nPasses = 40\n" + all_passes, 32},
        // Pass 0 falls back to [Shader] Path, then to [Preset] Shader.
        {"[Shader]\nPath = a.glsl\n", 1},
        {"[Preset]\nShader = a.glsl\n[Shader]\nPath =\n", 1},
    };
    // Each round overwrites the same p.kshader, so the name stays "p", the file name without its
    // extension, which stands in when the preset has no Name.
    for (const Case& c : cases) {
        Loaded l = Load(dir.Write("p.kshader", c.text));
        ASSERT_TRUE(l.ok) << c.text << l.error;
        EXPECT_EQ(l.preset->pass_count, c.passes) << c.text;
        EXPECT_EQ(std::string(l.preset->first_shader_path), dir.Path() + "/a.glsl");
        EXPECT_EQ(std::string(l.preset->name), "p");
        EXPECT_EQ(std::string(l.preset->directory), dir.Path());
    }
}

TEST(ShaderPresetFile, PassKeys) {
    RenderFolder dir;
    dir.Write("sub/a.glsl", kCopyShader);
    // Each pass probes other spellings and fallbacks. Pass 0 uses a backslash in its path and
    // overrides the scale type for Y alone; pass 1 has a filter word in the wrong case and a
    // negative scale; pass 2 sets both scales and then Y again; pass 3 has a zero scale; pass 4
    // has an absolute path.
    Loaded l = Load(dir.Write("p.kshader",
                              "[Preset]\nName = Probe\nGroup = Tests\nPasses = 5\n"
                              "[Pass0]\nPath = sub\\a.glsl\nFilter = yes\nScaleType = Previous\nScaleTypeY = Absolute\n"
                              "AbsoluteHeight = 480\nAlias = First\nFeedback = True\nHistory = 1\n"
                              "[Pass1]\nPath = sub/a.glsl\nFilter = LINEAR\nScaleX = -2\nFloatFramebuffer = yes\n"
                              "[Pass2]\nPath = sub/a.glsl\nFilter = bilinear\nScale = 2\nScaleY = 3\nScaleType = odd\n"
                              "[Pass3]\nPath = sub/a.glsl\nScaleType = original\nScale = 0\n"
                              "[Pass4]\nPath = " +
                                  dir.Path() + "/sub/a.glsl\nScaleType = final_viewport\n"));
    ASSERT_TRUE(l.ok) << l.error;
    const ShaderPreset& p = *l.preset;
    EXPECT_STREQ(p.name, "Probe");
    EXPECT_STREQ(p.group, "Tests");
    EXPECT_EQ(std::string(p.passes[0].shader_path), dir.Path() + "/sub/a.glsl");
    // The scale types are 0 for original, 1 for the viewport, 2 for previous and 3 for absolute.
    // An absent or unknown word gives 1, and a scale of zero or less gives 1.0. Pass 2, for
    // example, reads Scale = 2 for both axes, then ScaleY = 3 replaces Y, so it expects 2.0 and
    // 3.0.
    struct Expect {
        bool linear;
        int tx, ty;
        float sx, sy;
        int ah;
    } expect[] = {
        {true, 2, 3, 1.0f, 1.0f, 480}, {false, 1, 1, 1.0f, 1.0f, 0}, {true, 1, 1, 2.0f, 3.0f, 0},
        {false, 0, 0, 1.0f, 1.0f, 0},  {false, 1, 1, 1.0f, 1.0f, 0},
    };
    for (int i = 0; i < 5; ++i) {
        const ShaderPresetPass& pass = p.passes[i];
        EXPECT_EQ(pass.linear_filter, expect[i].linear) << i;
        EXPECT_EQ(pass.scale_type_x, expect[i].tx) << i;
        EXPECT_EQ(pass.scale_type_y, expect[i].ty) << i;
        EXPECT_FLOAT_EQ(pass.scale_x, expect[i].sx) << i;
        EXPECT_FLOAT_EQ(pass.scale_y, expect[i].sy) << i;
        EXPECT_EQ(pass.absolute_height, expect[i].ah) << i;
    }
    EXPECT_STREQ(p.passes[0].alias, "First");
    EXPECT_TRUE(p.passes[0].feedback && p.passes[0].history);
    EXPECT_TRUE(p.passes[1].float_framebuffer);
    EXPECT_FALSE(p.passes[1].feedback || p.passes[1].history);
}

TEST(ShaderPresetFile, ParametersAndVariants) {
    RenderFolder dir;
    dir.Write("a.glsl", kCopyShader);
    std::string many = "[Parameters]\n";
    // Parameters past the 256th are dropped without failing the load, and the kept ones stay in
    // file order, so index 255 holds P255.
    for (int i = 0; i < 300; ++i) many += "P" + std::to_string(i) + " = 0.5\n";
    Loaded big = Load(dir.Write("many.kshader", "[Pass0]\nPath = a.glsl\n" + many));
    ASSERT_TRUE(big.ok);
    EXPECT_EQ(big.preset->parameter_count, 256);
    EXPECT_STREQ(big.preset->parameters[255].name, "P255");

    // Gain has its limits reversed and a default that is no number, Width has no section of its
    // own, and Level has an unreadable step. DefaultVariant = 7 lies past the three variants and
    // is brought back to the last, index 2, which is then applied to the current values.
    const std::string text =
        "[Preset]\nVariants = 3\nDefaultVariant = 7\n[Pass0]\nPath = a.glsl\n"
        "[Parameters]\nGain = x\nWidth = 0.25\nLevel = 3\n"
        "[Parameter.Gain]\nMin = 2\nMax = 1\nLabel = Gain label\nGroup = G\n"
        "[Parameter.Level]\nMin = 0\nMax = 10\nStep = x\n"
        "[Variant0]\nName = Plain\n"
        "[Variant1]\nWidth = 5\nNoSuchParameter = 1\n"
        "[Variant2]\nName = Third\nLevel = x\nWidth = 0.5\nWidth = 0.75\n";
    Loaded l = Load(dir.Write("v.kshader", text));
    ASSERT_TRUE(l.ok) << l.error;
    const ShaderPreset& p = *l.preset;
    ASSERT_EQ(p.parameter_count, 3);
    // Min above Max swaps; a default that is no number is 0, then limited.
    EXPECT_FLOAT_EQ(p.parameters[0].minimum, 1.0f);
    EXPECT_FLOAT_EQ(p.parameters[0].maximum, 2.0f);
    EXPECT_FLOAT_EQ(p.parameters[0].default_value, 1.0f);
    EXPECT_STREQ(p.parameters[0].label, "Gain label");
    EXPECT_STREQ(p.parameters[0].group, "G");
    // Without a [Parameter.Width] section the label falls back to the parameter's own name.
    EXPECT_STREQ(p.parameters[1].label, "Width");
    // A step that is no number becomes 0.01.
    EXPECT_FLOAT_EQ(p.parameters[2].step, 0.01f);
    EXPECT_FLOAT_EQ(p.parameters[2].default_value, 3.0f);
    ASSERT_EQ(p.variant_count, 3);
    EXPECT_EQ(p.default_variant, 2);
    EXPECT_EQ(p.current_variant, 2);
    // A variant without a Name is called after its section.
    EXPECT_STREQ(p.variants[1].name, "Variant1");
    EXPECT_EQ(p.variants[1].override_count, 1);      // the unknown key is ignored
    EXPECT_FLOAT_EQ(p.variants[1].values[0], 1.0f);  // 5 limited to the maximum
    // Variant 2 applied: "x" gives the default, the last Width wins.
    EXPECT_FLOAT_EQ(p.parameters[2].value, 3.0f);
    EXPECT_FLOAT_EQ(p.parameters[1].value, 0.75f);
    // The arguments are preset, variant, parameter. An unknown variant gives the parameter's
    // default, here 0.25 for Width, and an unknown parameter gives 0.
    EXPECT_FLOAT_EQ(shader_preset_get_variant_value(p, 1, 1), 1.0f);
    EXPECT_FLOAT_EQ(shader_preset_get_variant_value(p, 9, 1), 0.25f);
    EXPECT_FLOAT_EQ(shader_preset_get_variant_value(p, 0, 7), 0.0f);

    // A negative default variant goes to the first one, whereas one that is too high goes to the
    // last.
    Loaded negative =
        Load(dir.Write("n.kshader", "[Preset]\nVariants = 3\nDefaultVariant = -1\n[Pass0]\nPath = a.glsl\n"));
    ASSERT_TRUE(negative.ok);
    EXPECT_EQ(negative.preset->default_variant, 0);
    // With a negative count there are no variants, and the default must then be 0 rather than one
    // less than the count.
    Loaded none = Load(dir.Write("z.kshader", "[Preset]\nVariants = -4\nDefaultVariant = 3\n[Pass0]\nPath = a.glsl\n"));
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.preset->variant_count, 0);
    EXPECT_EQ(none.preset->default_variant, 0);
}

TEST(ShaderPresetFile, ShaderFilesAreReadWhole) {
    RenderFolder dir;
    const std::string text = "line one\r\nline two\0three";
    std::string bytes(text.data(), text.size() + 6);
    const std::string path = dir.Write("s.glsl", bytes);
    std::string out;
    char error[2048];
    ASSERT_TRUE(shader_preset_read_file(path.c_str(), out, error));
    EXPECT_EQ(out, bytes);
    EXPECT_FALSE(shader_preset_read_file((dir.Path() + "/none.glsl").c_str(), out, error));
    EXPECT_EQ(std::string(error), "Unable to open shader file: " + dir.Path() + "/none.glsl");

    // Files over 1 MiB are refused, shader sources and presets alike.
    const std::string big = dir.Write("big.glsl", std::string(1024 * 1024 + 1, ' '));
    // The file is one byte over the limit. The refusal must also leave the string empty, so a
    // caller that overlooks the result gets no text from an earlier read.
    EXPECT_FALSE(shader_preset_read_file(big.c_str(), out, error));
    EXPECT_EQ(std::string(error), "Shader file too large: " + big);
    EXPECT_TRUE(out.empty());
    // The filler alone is exactly 1 MiB; the pass section in front of it takes the file over the
    // limit.
    const std::string big_preset = dir.Write("big.kshader", "[Pass0]\nPath = s.glsl\n" + std::string(1024 * 1024, ';'));
    Loaded l = Load(big_preset);
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.error, "Shader file too large: " + big_preset);
}

// Booleans are matched against exact spellings, so "True" counts but "TRUE" and "on" do not.
// Numbers skip leading blanks and ignore trailing text, as in "  -12abc" giving -12. The fallback
// is used when no number can be read, and an integer too large for int stops at its maximum.
TEST(ShaderPresetFile, ValueConversions) {
    struct BoolCase {
        const char* text;
        bool value;
    } bools[] = {{"1", true},     {"true", true}, {"True", true}, {"yes", true}, {"Yes", true},
                 {"TRUE", false}, {"on", false},  {"", false},    {"2", false}};
    for (const auto& c : bools) EXPECT_EQ(ini_value_to_bool(c.text), c.value) << c.text;
    EXPECT_EQ(ini_value_to_int("", 7), 7);
    EXPECT_EQ(ini_value_to_int("  -12abc", 7), -12);
    EXPECT_EQ(ini_value_to_int("abc", 7), 7);
    EXPECT_EQ(ini_value_to_int("99999999999", 0), 2147483647);
    EXPECT_FLOAT_EQ(ini_value_to_float(" 2.5x", 1.0f), 2.5f);
    EXPECT_FLOAT_EQ(ini_value_to_float("x", 1.5f), 1.5f);
}

// --- catalog ---

namespace {

// Builds a preset whose only pass comes from the [Preset] Shader key. A p.glsl must be beside it
// or in the scanned shaders folder, or the preset does not load.
std::string Preset(const std::string& name, const std::string& group) {
    return "[Preset]\nName = " + name + "\nGroup = " + group + "\nShader = p.glsl\n";
}

// Copies the names out in catalog order. The catalog is one global object that the next scan or
// reset changes, so the tests compare these copies.
std::vector<std::string> CatalogNames() {
    std::vector<std::string> names;
    const ShaderPresetCatalog& c = shader_preset_catalog();
    for (int i = 0; i < c.count; ++i) names.push_back(c.entries[i].name);
    return names;
}

}  // namespace

// The order comes from what the presets say and not from their file names: Bloom, from c1.kshader,
// stands before C, from c.KShader. The mixed-case extension is accepted, while the text file and
// the preset whose shader is missing are left out without stopping the scan.
TEST(ShaderCatalog, OrderGroupsThenNames) {
    RenderFolder dir;
    dir.Write("shaders/p.glsl", kCopyShader);
    dir.Write("shaders/z.kshader", Preset("Z", ""));
    dir.Write("shaders/a.kshader", Preset("A", ""));
    dir.Write("shaders/l.kshader", Preset("Lcd", "L"));
    dir.Write("shaders/c2.kshader", Preset("Crt Hot", "C"));
    dir.Write("shaders/c1.kshader", Preset("Bloom", "C"));
    dir.Write("shaders/c.KShader", Preset("C", ""));
    dir.Write("shaders/broken.kshader", "[Pass0]\nPath = nowhere.glsl\n");
    dir.Write("shaders/readme.txt", "not a preset");
    shader_preset_scan_catalog_roots(dir.Path().c_str(), nullptr, nullptr);
    EXPECT_EQ(CatalogNames(), (std::vector<std::string>{"A", "Bloom", "C", "Crt Hot", "Lcd", "Z"}));
    EXPECT_EQ(std::string(shader_preset_catalog().shaders_folder), dir.Path() + "/shaders");
    // The catalog outlives the test, so each test that scans empties it again for the ones that
    // follow in the same process.
    shader_preset_catalog_reset();
}

// The scan takes the base, executable and current folders, and null skips a root. It uses the
// first folder that has presets and does not merge them: with base and current both given, only
// FromBase is listed. Under the current folder the presets may lie in
// platforms/shared/desktop/shaders.
TEST(ShaderCatalog, FolderSearch) {
    RenderFolder base, current, app;
    base.Write("shaders/p.glsl", kCopyShader);
    base.Write("shaders/b.kshader", Preset("FromBase", ""));
    current.Write("platforms/shared/desktop/shaders/p.glsl", kCopyShader);
    current.Write("platforms/shared/desktop/shaders/c.kshader", Preset("FromCurrent", ""));
    app.Write("shaders/p.glsl", kCopyShader);
    app.Write("shaders/s.kshader", Preset("FromSibling", ""));
    app.Write("server/readme.txt", "");

    shader_preset_scan_catalog_roots(base.Path().c_str(), nullptr, current.Path().c_str());
    EXPECT_EQ(CatalogNames(), std::vector<std::string>{"FromBase"});
    shader_preset_scan_catalog_roots(nullptr, nullptr, current.Path().c_str());
    EXPECT_EQ(CatalogNames(), std::vector<std::string>{"FromCurrent"});

    // A program in a folder named server finds the shaders beside that folder.
    const std::string exe = shader_preset_executable_folder(app.Path() + "/server/korvane");
    EXPECT_EQ(exe, app.Path());
    EXPECT_EQ(shader_preset_executable_folder(app.Path() + "/bin/korvane"), app.Path() + "/bin");
    // Dropping a server folder directly under the root must leave "/" and not an empty path.
    EXPECT_EQ(shader_preset_executable_folder("/server/korvane"), "/");
    shader_preset_scan_catalog_roots(nullptr, exe.c_str(), nullptr);
    EXPECT_EQ(CatalogNames(), std::vector<std::string>{"FromSibling"});

    // A relative shader path missing beside its preset comes from the shaders folder.
    RenderFolder elsewhere;
    // This depends on the scan just before it, which made the app folder's shaders the current
    // shaders folder. Rescanning another root first would make the load fail.
    Loaded l = Load(elsewhere.Write("x.kshader", "[Pass0]\nPath = p.glsl\n"));
    ASSERT_TRUE(l.ok) << l.error;
    EXPECT_EQ(std::string(l.preset->passes[0].shader_path), app.Path() + "/shaders/p.glsl");

    // This root has a preset lying directly in it but no shaders folder, so nothing is found and
    // the earlier entries are gone. Roots passed as null appear in the log as unknown.
    testing::internal::CaptureStdout();
    shader_preset_scan_catalog_roots(nullptr, elsewhere.Path().c_str(), nullptr);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(shader_preset_catalog().count, 0);
    EXPECT_NE(log.find("No shader presets found. Base path: unknown, executable path: " + elsewhere.Path() +
                       ", current directory: unknown"),
              std::string::npos)
        << log;
    shader_preset_catalog_reset();
}

TEST(ShaderCatalog, SettingsSectionsAreFilled) {
    RenderFolder dir;
    dir.Write("shaders/p.glsl", kCopyShader);
    // The default variant is Strong. Soft sets only A, so a value for B under Soft would have to
    // come from elsewhere; preset two stores its own B to show that it is kept.
    const std::string variants =
        "[Preset]\nShader = p.glsl\nVariants = 2\nDefaultVariant = 1\n[Parameters]\nA = 0.5\nB = 0.25\n"
        "[Variant0]\nName = Soft\nA = 0.1\n[Variant1]\nName = Strong\nA = 0.9\nB = 0.75\n";
    dir.Write("shaders/one.kshader", variants);
    dir.Write("shaders/two.kshader", variants);
    dir.Write("shaders/three.kshader", variants);
    dir.Write("shaders/plain.kshader", "[Preset]\nShader = p.glsl\n[Parameters]\nC = 0.5\n");
    shader_preset_scan_catalog_roots(dir.Path().c_str(), nullptr, nullptr);
    config_ini.Clear();
    config_ini.Section("ShaderPreset.one.kshader").Value("Variant") = "Missing";
    config_ini.Section("ShaderPreset.two.kshader").Value("Variant") = "Soft";
    config_ini.Section("ShaderPreset.two.kshader").Value("B") = "0.3";
    // Fills the section of each catalog preset, named after its file, with the values it lacks.
    // The scan and the stored values must therefore be in place before this call.
    config_visit_shader_parameters();
    // Returns a marker for an absent section or key, which tells it apart from a key stored with
    // an empty value. The preset without variants relies on this, as it must get no Variant key at
    // all.
    auto get = [](const char* section, const char* key) {
        const IniSection* s = config_ini.Find(section);
        return s && s->Has(key) ? s->Get(key) : std::string("<none>");
    };
    // An unknown stored variant stays; missing values come from the default variant.
    EXPECT_EQ(get("ShaderPreset.one.kshader", "Variant"), "Missing");
    EXPECT_EQ(get("ShaderPreset.one.kshader", "A"), "0.9");
    // A known stored variant gives its values; stored values stay.
    EXPECT_EQ(get("ShaderPreset.two.kshader", "A"), "0.1");
    EXPECT_EQ(get("ShaderPreset.two.kshader", "B"), "0.3");
    EXPECT_EQ(get("ShaderPreset.three.kshader", "Variant"), "Strong");
    EXPECT_EQ(get("ShaderPreset.three.kshader", "B"), "0.75");
    EXPECT_EQ(get("ShaderPreset.plain.kshader", "Variant"), "<none>");
    EXPECT_EQ(get("ShaderPreset.plain.kshader", "C"), "0.5");
    // The settings are global too and would otherwise reach later tests.
    config_ini.Clear();
    shader_preset_catalog_reset();
}

// --- monitor colour math ---

namespace {

// The transform applied on the CPU the way the monitor program does.
std::array<float, 3> Apply(const MonitorTransform& t, float r, float g, float b) {
    float in[3] = {r, g, b};
    std::array<float, 3> out{};
    for (int row = 0; row < 3; ++row) {
        float v = t.offset[row];
        // The matrix is stored by columns, so the factor from input k to output row is at k * 3 +
        // row; for red's share of green that is index 1.
        for (int k = 0; k < 3; ++k) v += t.matrix[k * 3 + row] * in[k];
        // The limit to 0..1 comes before the power, since a negative base with a fractional
        // exponent gives no number. With contrast 200, 0.2 becomes (0.2 - 0.5) * 2 + 0.5 = -0.1
        // and ends at 0.
        out[row] = std::pow(std::min(std::max(v, 0.0f), 1.0f), t.exponent);
    }
    return out;
}

MonitorSettings Knobs(int b, int c, int s, int h, int t, int g) { return MonitorSettings{b, c, s, h, t, g}; }

}  // namespace

TEST(MonitorControls, Transforms) {
    MonitorTransform neutral = ogl_monitor_compute(MonitorSettings{});
    // The diagonal of the 3 by 3 matrix is at indices 0, 4 and 8, the multiples of 4.
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(neutral.matrix[i], (i % 4 == 0) ? 1.0f : 0.0f, 1e-5) << i;
    for (float o : neutral.offset) EXPECT_NEAR(o, 0.0f, 1e-6);
    EXPECT_FLOAT_EQ(neutral.exponent, 1.0f);
    EXPECT_TRUE(ogl_monitor_is_neutral(MonitorSettings{}));

    struct Case {
        MonitorSettings knobs;
        std::array<float, 3> in, out;
    } cases[] = {
        {Knobs(0, 200, 100, 0, 6500, 100), {0.75f, 0.6f, 0.2f}, {1.0f, 0.7f, 0.0f}},
        {Knobs(100, 100, 100, 0, 6500, 100), {0.0f, 0.25f, 0.6f}, {0.5f, 0.75f, 1.0f}},
        {Knobs(0, 100, 0, 0, 6500, 100), {1.0f, 0.5f, 0.0f}, {0.5925f, 0.5925f, 0.5925f}},
        {Knobs(0, 100, 100, 0, 6500, 50), {0.5f, 0.25f, 1.0f}, {0.25f, 0.0625f, 1.0f}},
        {Knobs(0, 100, 100, 0, 6500, 200), {0.25f, 0.81f, 0.0f}, {0.5f, 0.9f, 0.0f}},
    };
    // The cases change one control each. Brightness 100 adds 0.5, so 0.6 ends limited at 1.
    // Saturation 0 gives the weighted grey 0.299 * 1 + 0.587 * 0.5 = 0.5925 in all three channels.
    // Gamma works as the exponent 100 / gamma, so 50 squares 0.5 to 0.25 and 200 takes the root of
    // 0.81, 0.9.
    for (const Case& c : cases) {
        auto got = Apply(ogl_monitor_compute(c.knobs), c.in[0], c.in[1], c.in[2]);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], c.out[i], 1e-4) << i << " gamma " << c.knobs.gamma;
        EXPECT_FALSE(ogl_monitor_is_neutral(c.knobs));
    }
    EXPECT_FLOAT_EQ(ogl_monitor_compute(Knobs(0, 100, 100, 0, 6500, 50)).exponent, 2.0f);
    EXPECT_FLOAT_EQ(ogl_monitor_compute(Knobs(0, 100, 100, 0, 6500, 200)).exponent, 0.5f);

    // The white point is limited to 4000..25000 K; warm light weakens blue most.
    auto same = [](const MonitorTransform& a, const MonitorTransform& b) {
        // An exact comparison is possible because a temperature outside the range is first
        // replaced by the limit, after which both sides do the same arithmetic.
        return std::memcmp(a.matrix, b.matrix, sizeof a.matrix) == 0;
    };
    MonitorTransform warm = ogl_monitor_compute(Knobs(0, 100, 100, 0, 4000, 100));
    EXPECT_TRUE(same(ogl_monitor_compute(Knobs(0, 100, 100, 0, 3000, 100)), warm));
    EXPECT_TRUE(same(ogl_monitor_compute(Knobs(0, 100, 100, 0, 30000, 100)),
                     ogl_monitor_compute(Knobs(0, 100, 100, 0, 25000, 100))));
    EXPECT_NEAR(warm.matrix[0], 1.0f, 1e-6);  // red stays the strongest channel
    // Indices 8 and 4 are the blue and green gains on the diagonal, so this and the next check
    // give the order blue, green, red.
    EXPECT_LT(warm.matrix[8], warm.matrix[4]);
    EXPECT_LT(warm.matrix[4], 1.0f);
    double r, g, b;
    // The raw conversion is only close to white at 6500 K, hence a tolerance far wider than the
    // one for the neutral matrix.
    colour_temperature_to_rgb(6500.0, r, g, b);
    EXPECT_NEAR(r, 1.0, 0.05);
    EXPECT_NEAR(g, 1.0, 0.05);
    EXPECT_NEAR(b, 1.0, 0.05);
}

TEST(ShaderChain, PassSizes) {
    // The fields follow the argument order of ogl_shader_chain_pass_size, with the expected size
    // last. Type 2 scales the source, that is the previous pass, and type 3 takes the absolute
    // size when it is not 0.
    struct Case {
        int type;
        float scale;
        int absolute, frame, source, viewport, size;
    } cases[] = {
        {2, 0.5f, 0, 640, 641, 1000, 321},   // 320.5 + 0.5 truncated
        {0, 1.0f, 0, 640, 1280, 1000, 640},  // type 0 follows the frame, not the previous pass
        {0, 2.0f, 0, 321, 1, 1000, 642},    {1, 1.0f, 0, 640, 641, 1000, 1000},
        {1, 0.5f, 0, 640, 641, 1001, 501},  {3, 1.0f, 0, 640, 641, 777, 777},  // absolute 0 takes the viewport
        {3, 1.0f, 480, 640, 641, 777, 480}, {9, 1.0f, 0, 640, 641, 300, 300},  // unknown types act as the viewport
        {1, 0.0001f, 0, 640, 641, 10, 1},                                      // never below 1
    };
    // Sizes are rounded by adding 0.5 and truncating: half of a 1001 viewport is 500.5, which
    // gives 501. A viewport of 10 at scale 0.0001 rounds to 0 and is raised to 1, so a pass always
    // has at least one pixel.
    for (const Case& c : cases)
        EXPECT_EQ(ogl_shader_chain_pass_size(c.type, c.scale, c.absolute, c.frame, c.source, c.viewport), c.size)
            << c.type << " " << c.scale;
}
