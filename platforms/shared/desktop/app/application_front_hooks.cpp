#include "app/application_front_hooks.h"

#include "app/input.h"
#include "app/pacing.h"
#include "front/front_hooks.h"
#include "mcp/mcp_server.h"

namespace {

// Fast forward swaps without waiting for the display; back at normal speed
// the interval is matched to the display's refresh again.
void FastForwardPacing(bool on) {
    if (on) {
        pacing_set_interval(false);
        pacing_read_display_refresh();
    } else {
        pacing_read_display_refresh();
        pacing_set_interval(pacing_is_possible());
    }
}

void ReleaseInput(bool all) {
    if (all) {
        input_release_all();
        return;
    }
    input_release_keys();
    input_release_mouse_buttons();
}

// MCP calls read the machine between frames, and its macros read every
// frame's picture.
bool PictureReadersWaiting() {
    McpServer* server = mcp_server_module().server;
    return server != nullptr && (server->request_queue.Size() > 0 || server->MacroRunning());
}

}  // namespace

void application_install_front_hooks() {
    FrontHostHooks hooks;
    hooks.reapply_pacing = pacing_reapply;
    hooks.fast_forward_pacing = FastForwardPacing;
    hooks.release_input = ReleaseInput;
    hooks.mouse_captured = input_mouse_captured;
    hooks.picture_readers_waiting = PictureReadersWaiting;
    front_install_host_hooks(hooks);
}
