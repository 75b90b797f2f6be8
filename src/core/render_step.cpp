#include "core/render_step.h"

#include "core/frame_hooks.h"

namespace qv {

bool runRenderStep() {
  // The swapchain image is acquired before the draw hooks and the frame submitted and
  // presented after them, once the renderer is running.
  runDrawHooks();
  return true;
}

}  // namespace qv
