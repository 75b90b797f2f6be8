#pragma once
// Draws the fixed-size game image onto the window, letterboxed by the view transform.

namespace qv {

// Render step, after the game canvas was ended; nothing happens while the upscale
// material is not loaded.
void drawUpscalePass();

}  // namespace qv
