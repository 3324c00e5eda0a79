// The Shader submenu and the Shader Parameters window on a real shader chain
// (Mesa's software OpenGL on a private X server): decimals and widgets of
// parameters, loading a preset and a variant, a preset the catalogue does
// not have, Pixel Perfect, and the window that closes for a preset without
// parameters.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/gl_window.h"
#include "front/config.h"
#include "headless_fixture.h"
#include "gui/menus/gui_shader.h"
#include "render/ogl_renderer.h"
#include "render/ogl_shader_chain.h"
#include "render/render_files.h"
#include "render/shader_preset.h"

namespace {

const char* const kGlow =
    "[Preset]\nName = Glow\nGroup = Soft Looks\nPasses = 1\nVariants = 2\nDefaultVariant = 0\n"
    "[Pass0]\nPath = copy.glsl\n"
    "[Parameters]\nAmount = 0.5\nSteps = 3\nOn = 1\n"
    "[Parameter.Amount]\nLabel = Amount\nMin = 0\nMax = 1\nStep = 0.01\n"
    "[Parameter.Steps]\nMin = 0\nMax = 10\nStep = 1\n"
    "[Parameter.On]\nMin = 0\nMax = 1\nStep = 1\n"
    "[Variant0]\nName = Gentle\nAmount = 0.25\n"
    "[Variant1]\nName = Bright\nAmount = 0.75\nSteps = 8\n";
const char* const kPlain = "[Preset]\nName = Plain\nPasses = 1\n[Pass0]\nPath = copy.glsl\n";

ShaderParameter Param(float value, float minimum, float maximum, float step) {
    ShaderParameter p{};
    p.value = value;
    p.minimum = minimum;
    p.maximum = maximum;
    p.step = step;
    return p;
}

class GuiShader : public GuiTest {
protected:
    static void SetUpTestSuite() {
        std::string error;
        ASSERT_TRUE(gl_window_open(&error)) << error;
    }
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(gl_window_open(nullptr));
        testing::internal::CaptureStdout();
        ASSERT_TRUE(ogl_renderer_init(config_render_presets()));
        testing::internal::GetCapturedStdout();
        dir_.Write("shaders/copy.glsl", kCopyShader);
        glow_path_ = dir_.Write("shaders/Glow.kshader", kGlow);
        dir_.Write("shaders/Plain.kshader", kPlain);
        shader_preset_catalog_reset();
        shader_preset_scan_catalog_roots(dir_.Path().c_str(), nullptr, nullptr);
        ASSERT_EQ(shader_preset_catalog().count, 2);
        gui_shader_menu_module().params_open = gui_shader_menu_module().params_opened = false;
    }
    void TearDown() override {
        ogl_renderer_clear_preset(config_render_presets());
        ogl_renderer_destroy();
        shader_preset_catalog_reset();
        config_ini.Clear();
        GuiTest::TearDown();
    }
    const ShaderCatalogEntry& Entry(const char* name) {
        const ShaderPresetCatalog& c = shader_preset_catalog();
        for (int i = 0; i < c.count; ++i)
            if (std::string(c.entries[i].name) == name) return c.entries[i];
        ADD_FAILURE() << name;
        return c.entries[0];
    }
    std::string LastToast() {
        int n = gui_notification_count();
        if (n == 0) return "";
        const GuiNotification& t = gui_notification(n - 1);
        return std::string(t.title) + " / " + t.message;
    }
    RenderFolder dir_;
    std::string glow_path_;
};

}  // namespace

TEST(GuiShaderValues, DecimalsAndWidgets) {
    const std::pair<float, int> decimals[] = {{2.0f, 0},     {0.5f, 1},   {0.05f, 2}, {0.125f, 3},
                                              {0.33333f, 4}, {-1.25f, 2}, {0.0f, 0}};
    for (const auto& d : decimals) EXPECT_EQ(gui_decimals_of(d.first), d.second) << d.first;

    struct Case {
        ShaderParameter p;
        int kind;
        const char* format;
    } cases[] = {
        {Param(1, 0, 1, 1), 0, ""},              // an on/off switch
        {Param(3, 0, 10, 1), 1, "%d"},           // whole steps
        {Param(0, 0, 1, 2), 0, ""},              // a switch even with a larger step
        {Param(0.5f, 0, 1, 0.01f), 2, "%.2f"},   // the step's decimals
        {Param(0.125f, 0, 1, 0.1f), 2, "%.3f"},  // the value's when it has more
        {Param(0.5f, 0, 1, 0), 2, "%.3f"},       // no step
        {Param(1, 0.5f, 2, 0.5f), 2, "%.1f"},
    };
    for (const Case& c : cases) {
        GuiShaderWidget w = gui_shader_parameter_widget(c.p);
        EXPECT_EQ(w.kind, c.kind) << c.p.value << " " << c.p.step;
        EXPECT_STREQ(w.format, c.format) << c.p.value << " " << c.p.step;
    }
}

// The shipped CRT preset names its Colour and Phosphor groups twice down
// its list: the window still lists each group once, every parameter once.
TEST(GuiShaderValues, EachGroupIsListedOnce) {
    ShaderPreset crt{};
    char error[256] = {};
    const std::string path = std::string(KORVANE_SOURCE_DIR) + "/platforms/shared/desktop/shaders/CRT.kshader";
    ASSERT_TRUE(shader_preset_load(path.c_str(), &crt, error, sizeof error)) << error;
    ASSERT_GT(crt.parameter_count, 3);
    int order[kShaderMaxParameters];
    ASSERT_EQ(gui_shader_parameter_order(crt, order), crt.parameter_count);
    std::vector<std::string> headers;
    std::vector<int> seen(crt.parameter_count, 0);
    for (int i = 0; i < crt.parameter_count; ++i) {
        seen[order[i]]++;
        const std::string group = crt.parameters[order[i]].group;
        if (i == 0 || group != crt.parameters[order[i - 1]].group) headers.push_back(group);
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), crt.parameter_count);
    std::vector<std::string> sorted = headers;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::unique(sorted.begin(), sorted.end()), sorted.end()) << "a group header shown twice";
    EXPECT_EQ(headers.front(), crt.parameters[0].group) << "groups keep their first parameter's place";
}

TEST_F(GuiShader, PresetsAndVariantsLoadOnceAndSaySo) {
    EXPECT_FALSE(gui_shader_active());
    ASSERT_TRUE(gui_shader_preset_load(Entry("Glow"), -1));
    EXPECT_TRUE(gui_shader_active());
    EXPECT_EQ(config_video.ShaderMode, 1);
    EXPECT_EQ(config_video.ShaderPresetFile, "Glow.kshader");
    EXPECT_EQ(LastToast(), "Shader preset loaded / Glow");
    EXPECT_EQ(gui_notification(0).key, std::string("shader"));

    // A variant of the active preset is applied, not loaded again: the file
    // changed on disk since does not come in.
    std::string changed = kGlow;
    dir_.Write("shaders/Glow.kshader", changed.replace(changed.find("Glow"), 4, "Gone"));
    ASSERT_TRUE(gui_shader_preset_load(Entry("Glow"), 1));
    const ShaderPreset* p = ogl_shader_chain_preset();
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->name, "Glow");
    EXPECT_EQ(p->current_variant, 1);
    EXPECT_FLOAT_EQ(p->parameters[0].value, 0.75f);
    EXPECT_EQ(LastToast(), "Shader preset loaded / Glow (Bright)");
    EXPECT_EQ(gui_notification_count(), 1);  // the same key replaces the toast
    // The choice is kept in the preset's own section.
    const IniSection* s = config_ini.Find("ShaderPreset.Glow.kshader");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Get("Variant"), "Bright");

    // Pixel Perfect clears it; a second time does nothing.
    gui_notifications_clear();
    gui_shader_pixel_perfect();
    EXPECT_FALSE(gui_shader_active());
    EXPECT_EQ(config_video.ShaderPresetFile, "");
    EXPECT_EQ(LastToast(), "Shader preset loaded / Pixel Perfect");
    gui_notifications_clear();
    gui_shader_pixel_perfect();
    EXPECT_EQ(gui_notification_count(), 0);
}

TEST_F(GuiShader, APresetOutsideTheCatalogueIsRefusedAndTheActiveOneStays) {
    ASSERT_TRUE(gui_shader_preset_load(Entry("Plain"), -1));
    ShaderCatalogEntry stranger{};
    std::snprintf(stranger.name, sizeof stranger.name, "Elsewhere");
    std::snprintf(stranger.path, sizeof stranger.path, "/nowhere/Elsewhere.kshader");
    EXPECT_FALSE(gui_shader_preset_load(stranger, -1));
    const GuiNotification& t = gui_notification(gui_notification_count() - 1);
    EXPECT_EQ(t.kind, kNotifyError);
    EXPECT_STREQ(t.title, "Unable to load shader preset");
    EXPECT_TRUE(gui_shader_active());
    EXPECT_EQ(config_video.ShaderPresetFile, "Plain.kshader");
}

TEST_F(GuiShader, TheParametersWindowFollowsThePreset) {
    ASSERT_TRUE(gui_shader_preset_load(Entry("Glow"), -1));
    gui_shader_menu_module().params_open = gui_shader_menu_module().params_opened = true;
    Frame();
    ImGuiWindow* w = Window("Shader Parameters");
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->Active);
    EXPECT_FALSE(gui_shader_menu_module().params_opened);
    EXPECT_EQ(gui_shader_menu_module().params_center_frames, 3);
    for (int i = 0; i < 4; ++i) Frame();
    EXPECT_EQ(gui_shader_menu_module().params_center_frames, 0);

    // Restore Defaults goes back to the current variant's values.
    ASSERT_TRUE(ogl_shader_chain_set_parameter(0, 0.9f));
    gui_shader_restore_defaults();
    EXPECT_FLOAT_EQ(ogl_shader_chain_preset()->parameters[0].value, 0.25f);
    EXPECT_EQ(LastToast(), "Shader parameters restored / ");

    // A preset without parameters closes the window at the next frame.
    ASSERT_TRUE(gui_shader_preset_load(Entry("Plain"), -1));
    Frame();
    EXPECT_FALSE(gui_shader_menu_module().params_open);
}
