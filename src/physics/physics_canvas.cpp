#include "physics/physics_canvas.h"

#include "graphics/canvas.h"
#include "graphics/draw_state.h"

namespace qv {

Canvas* physicsTargetCanvas() { return currentCanvas; }

void pushQuarterDye(Canvas* canvas) {
  Dye dimmed = canvas->dyeStack.back();
  for (float& value : dimmed.rows) value *= 0.25f;
  canvas->dyeStack.push_back(dimmed);
}

void popQuarterDye(Canvas* canvas) {
  if (canvas->dyeStack.size() > 1) canvas->dyeStack.pop_back();
}

float* physicsDrawVertices(Canvas* canvas, uint32_t count) {
  // A canvas that is not recording (no frame begun) takes no draw.
  if (canvas->upload == nullptr || canvas->graphics == nullptr) return nullptr;
  return canvasDrawVertices(*canvas, count, 1);
}

}  // namespace qv
