#include "physics/physics_canvas.h"

namespace qv {

// The drawing API does not exist yet: nothing can be drawn, so nothing is recorded.
Canvas* physicsTargetCanvas() { return nullptr; }
void pushQuarterDye(Canvas*) {}
void popQuarterDye(Canvas*) {}
float* physicsDrawVertices(Canvas*, uint32_t) { return nullptr; }

}  // namespace qv
