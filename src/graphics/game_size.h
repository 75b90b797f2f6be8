#pragma once
// The game size: whether the game image follows the window or is a fixed size that is
// upscaled onto it.

namespace qv {

// Game thread. While set, drawing goes straight into the window canvas.
extern bool gameSizeFollowsWindow;

}  // namespace qv
