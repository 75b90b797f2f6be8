/*
 * There is no target canvas here, and matrix calls do nothing.
 */
#include "text/text_canvas.h"

namespace qv {

Canvas* textTargetCanvas() { return nullptr; }
void pushTranslatedMatrix(Canvas*, double, double) {}
void dropMatrixLevel(Canvas*) {}

}  // namespace qv
