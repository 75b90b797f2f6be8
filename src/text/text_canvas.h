#pragma once
// What the text functions need of the drawing state: the canvas draw calls record into,
// and one matrix level pushed and translated around a draw.

namespace qv {

struct Canvas;

// The canvas draw calls record into, or null while nothing can be drawn.
Canvas* textTargetCanvas();
// Pushes a copy of the top matrix level and translates it by (x, y).
void pushTranslatedMatrix(Canvas* canvas, double x, double y);
// Drops the top matrix level (only when more than one is on the stack).
void dropMatrixLevel(Canvas* canvas);

}  // namespace qv
