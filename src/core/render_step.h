#pragma once
// The part of a rendered step that draws: acquire, the draw hooks, submit and present.

namespace qv {

// Runs on the game thread on every step that renders. False after a failure that ends
// the game (the quit has been requested).
bool runRenderStep();

}  // namespace qv
