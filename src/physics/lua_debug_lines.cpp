#include "physics/lua_debug_lines.h"

#include <cstring>

#include "graphics/canvas.h"
#include "physics/debug_lines.h"
#include "physics/physics_canvas.h"
#include "physics/physics_space.h"

namespace qv {
namespace {

void drawLines(Canvas* canvas, const std::vector<PhysicsLine>& lines) {
  const auto count = static_cast<uint32_t>(2 * lines.size());
  if (float* vertices = physicsDrawVertices(canvas, count))
    std::memcpy(vertices, lines.data(), lines.size() * sizeof(PhysicsLine));
}

}  // namespace

int luaDrawPhysicsLines(lua_State*) {
  Canvas* canvas = physicsTargetCanvas();
  if (canvas == nullptr || canvas->dyeStack.empty() || physicsState.physicsSpace == nullptr) return 0;
  // Kept between calls: a frame's lines are copied into the upload ring, so the lists only
  // keep their capacity.
  static PhysicsLineLists lists;
  collectPhysicsLines(physicsState.physicsSpace, lists);
  if (!lists.translucent.empty()) {
    pushQuarterDye(canvas);
    drawLines(canvas, lists.translucent);
    popQuarterDye(canvas);
  }
  if (!lists.opaque.empty()) drawLines(canvas, lists.opaque);
  return 0;
}

}  // namespace qv
