#pragma once
// In-process tests that open SDL windows: they use the shared Xvfb server with SDL's x11
// driver (the dummy and offscreen drivers refuse Vulkan windows).

namespace qvtest {

// Points DISPLAY at the shared Xvfb server and SDL at its x11 driver, with a private
// XDG_RUNTIME_DIR. Call before SDL's video subsystem starts.
void useSharedDisplay();

}  // namespace qvtest
