#include "app/application_front_hooks.h"

#include "app/input.h"
#include "app/pacing.h"
#include "front/front_hooks.h"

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

}  // namespace

void application_install_front_hooks() {
    FrontHostHooks hooks;
    hooks.reapply_pacing = pacing_reapply;
    hooks.fast_forward_pacing = FastForwardPacing;
    hooks.release_input = ReleaseInput;
    hooks.mouse_captured = input_mouse_captured;
    front_install_host_hooks(hooks);
}
