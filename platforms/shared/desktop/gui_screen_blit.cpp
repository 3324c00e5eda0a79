// The emulated screen's picture drawn into the window by a program of its
// own: a plain copy of the texture, no vertex colour, no blending. The GUI
// library's own image program multiplies every texel by the vertex colour
// and blends; a software rasteriser pays for that on each of the screen's
// pixels, the largest area the GUI draws.
#include "gui_screen_blit.h"

#ifdef KORVANE_HAVE_SDL3
#include <epoxy/gl.h>

#include "log.h"

namespace {

struct BlitState {
    GLuint program = 0;
    GLuint vao = 0;
    GLint rect = -1;
    GLint uv = -1;
};
BlitState blit;

// One draw's parameters, copied into the draw list with its callback.
struct BlitDraw {
    float rect[4];  // left, top, right, bottom in clip space
    float uv[2];    // texture coordinates at the right and bottom edges
    GLuint texture;
};

// Four corners from the vertex number, in the order right-top, left-top,
// right-bottom, left-bottom: the strip's shared edge runs from the top left
// to the bottom right, the same diagonal as the GUI library's quads, so the
// pixels covered and the texels chosen are the same.
const char* const kVertex =
    "#version 330 core\n"
    "uniform vec4 uRect;\n"
    "uniform vec2 uUv;\n"
    "out vec2 vUv;\n"
    "void main() {\n"
    "    vec2 c = vec2(float(1 - (gl_VertexID & 1)), float(gl_VertexID >> 1));\n"
    "    vUv = c * uUv;\n"
    "    gl_Position = vec4(mix(uRect.x, uRect.z, c.x), mix(uRect.y, uRect.w, c.y), 0.0, 1.0);\n"
    "}\n";
const char* const kFragment =
    "#version 330 core\n"
    "in vec2 vUv;\n"
    "uniform sampler2D uTexture;\n"
    "out vec4 oColor;\n"
    "void main() { oColor = texture(uTexture, vUv); }\n";

GLuint Compile(GLenum stage, const char* source) {
    GLuint shader = glCreateShader(stage);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    Log::Print("ERROR [%s:%d] Screen blit shader: %s", "platforms/shared/desktop/gui_screen_blit", __LINE__, log);
    glDeleteShader(shader);
    return 0;
}

void Draw(const ImDrawList*, const ImDrawCmd* cmd) {
    const BlitDraw* d = static_cast<const BlitDraw*>(cmd->UserCallbackData);
    const ImDrawData* data = ImGui::GetDrawData();
    if (!d || !blit.program || !data) return;
    // Clipped as the GUI clips its own drawing: to the window and the picture.
    const ImVec2 scale = data->FramebufferScale;
    const float x0 = (cmd->ClipRect.x - data->DisplayPos.x) * scale.x;
    const float y0 = (cmd->ClipRect.y - data->DisplayPos.y) * scale.y;
    const float x1 = (cmd->ClipRect.z - data->DisplayPos.x) * scale.x;
    const float y1 = (cmd->ClipRect.w - data->DisplayPos.y) * scale.y;
    if (x1 <= x0 || y1 <= y0) return;
    const int fb_height = (int)(data->DisplaySize.y * scale.y);
    glEnable(GL_SCISSOR_TEST);
    glScissor((int)x0, (int)((float)fb_height - y1), (int)(x1 - x0), (int)(y1 - y0));
    glDisable(GL_BLEND);
    glUseProgram(blit.program);
    glUniform4f(blit.rect, d->rect[0], d->rect[1], d->rect[2], d->rect[3]);
    glUniform2f(blit.uv, d->uv[0], d->uv[1]);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, d->texture);
    glBindVertexArray(blit.vao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

}  // namespace

bool gui_screen_blit_init() {
    if (blit.program) return true;
    GLuint vs = Compile(GL_VERTEX_SHADER, kVertex);
    GLuint fs = vs ? Compile(GL_FRAGMENT_SHADER, kFragment) : 0;
    if (!fs) {
        if (vs) glDeleteShader(vs);
        return false;
    }
    GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        Log::Print("ERROR [%s:%d] Screen blit program did not link", "platforms/shared/desktop/gui_screen_blit",
                   __LINE__);
        glDeleteProgram(program);
        return false;
    }
    GLint last_program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &last_program);
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "uTexture"), 0);
    glUseProgram((GLuint)last_program);
    blit.program = program;
    blit.rect = glGetUniformLocation(program, "uRect");
    blit.uv = glGetUniformLocation(program, "uUv");
    // The corners come from the vertex number: an empty vertex array.
    glGenVertexArrays(1, &blit.vao);
    return true;
}

void gui_screen_blit_shutdown() {
    if (blit.program) glDeleteProgram(blit.program);
    if (blit.vao) glDeleteVertexArrays(1, &blit.vao);
    blit = BlitState();
}

bool gui_screen_blit_add(ImDrawList* dl, unsigned texture, ImVec2 p0, ImVec2 p1, float u1, float v1) {
    if (!blit.program || !dl || !texture) return false;
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    if (vp->Size.x <= 0 || vp->Size.y <= 0) return false;
    BlitDraw d;
    d.rect[0] = 2.0f * (p0.x - vp->Pos.x) / vp->Size.x - 1.0f;
    d.rect[1] = 1.0f - 2.0f * (p0.y - vp->Pos.y) / vp->Size.y;
    d.rect[2] = 2.0f * (p1.x - vp->Pos.x) / vp->Size.x - 1.0f;
    d.rect[3] = 1.0f - 2.0f * (p1.y - vp->Pos.y) / vp->Size.y;
    d.uv[0] = u1;
    d.uv[1] = v1;
    d.texture = texture;
    dl->PushClipRect(p0, p1, true);
    dl->AddCallback(Draw, &d, sizeof d);
    // The GUI library's own state again for what follows.
    dl->AddCallback(ImDrawCallback_ResetRenderState, nullptr);
    dl->PopClipRect();
    return true;
}

#else

bool gui_screen_blit_init() { return false; }
void gui_screen_blit_shutdown() {}
bool gui_screen_blit_add(ImDrawList*, unsigned, ImVec2, ImVec2, float, float) { return false; }

#endif
