#pragma once
// What the debug lines need of the drawing API: the canvas draw calls record into, a dye
// level pushed with its colour rows at a quarter, and vertex memory for one draw call.

#include <cstdint>

namespace qv {

struct Canvas;

// The canvas draw calls record into, or null while nothing can be drawn.
Canvas* physicsTargetCanvas();
// Pushes a copy of the top dye level with its four colour rows times 0.25 (the offset
// row as it was); popQuarterDye drops it again.
void pushQuarterDye(Canvas* canvas);
void popQuarterDye(Canvas* canvas);
// Reserves `count` vertices of two floats and records one draw of them with the canvas's
// material, dye and matrix; the memory to write them into, or null when nothing is drawn.
float* physicsDrawVertices(Canvas* canvas, uint32_t count);

}  // namespace qv
