#pragma once
// The draw state of a canvas and the draw recorder every drawing call goes through.
//
// How to use (game thread, drawing into `currentCanvas`):
// - A draw whose vertices the caller writes: `float* xy = canvasDrawVertices(canvas, n, 1);`
//   then write n (x, y) pairs (null: nothing was recorded, write nothing). The shaper must
//   take positions only.
// - A draw from bound buffers: bind them with `bindCanvasVertexBuffers` (or nothing), then
//   `canvasDraw(canvas, vertexCount, instanceCount)`.
// - Around a draw that moves things: `pushMatrixLevel`, `translateTopMatrix` /
//   `scaleTopMatrix` / `topMatrix()` edits, the draw, `popMatrixLevel`.
// - A single draw that is only translated (then scaled) from the top matrix passes a
//   `DrawPlacement` to the recorder instead: the same matrix, bit for bit, without a level
//   pushed and popped, and the top's cached block stays valid for the draws after it.
// No call allocates, locks or waits per draw once the canvas's stacks and rings have
// grown to the frame's size (keep-alive uses lock their object's header only).

#include <cstdint>

#include "graphics/canvas.h"

namespace qv {

DrawMatrix identityMatrix();

void resetCanvasState(Canvas& canvas, const VkRect2D& renderArea);

// The 16 floats the shaper's "Matrix" gets for level L on a target with these factors.
void computeMatrixBlock(const DrawMatrix& level, const double pixelToClip[2], float out[16]);

// The edits of one level, shared by the stack's edits and by placed draws so that both
// make the same numbers.
inline void translateLevel(DrawMatrix& m, double a, double b) {
  m.translation[0] += a * m.right[0] + b * m.up[0];
  m.translation[1] += a * m.right[1] + b * m.up[1];
}
inline void scaleLevel(DrawMatrix& m, double a, double b) {
  m.right[0] *= a;
  m.right[1] *= a;
  m.up[0] *= b;
  m.up[1] *= b;
}

// One draw's matrix: the top translated by (x, y) when `translated` (a translation by
// (0, 0) is not a no-op for infinite or negative-zero entries), then scaled by
// (scaleX, scaleY) (a scale by 1 is one exactly).
struct DrawPlacement {
  double x = 0;
  double y = 0;
  double scaleX = 1;
  double scaleY = 1;
  bool translated = true;
  // The draw's translation is taken to nearestWholePixel when its matrix keeps one texel a
  // pixel (a picture under a sharp sampler).
  bool wholePixels = false;
};
inline DrawPlacement translatedBy(double x, double y) { return {x, y, 1, 1, true}; }

inline DrawMatrix& topMatrix(Canvas& canvas) { return canvas.matrixStack.back(); }
// One texel stays one pixel: the level moves what it draws, and may mirror it or turn it by
// quarter turns (a tile's flip flags, a sprite facing left under a scale of -1 in its box),
// but neither scales it nor turns it otherwise. Each axis is then (+-1, 0) or (0, +-1), the
// two on different axes, so a box of whole size placed at a whole translation has whole
// edges whichever way it faces.
inline bool unitAxis(double x, double y) { return (x == 0 && (y == 1 || y == -1)) || (y == 0 && (x == 1 || x == -1)); }
inline bool keepsOneTexelAPixel(const DrawMatrix& m) {
  return unitAxis(m.right[0], m.right[1]) && unitAxis(m.up[0], m.up[1]) && (m.right[0] == 0) != (m.up[0] == 0);
}
// After editing topMatrix() directly.
inline void matrixChanged(Canvas& canvas) { canvas.matrixDirty = true; }
DrawMatrix& pushMatrixLevel(Canvas& canvas);
void popMatrixLevel(Canvas& canvas);  // never removes the base level
void translateTopMatrix(Canvas& canvas, double a, double b);
// The whole pixel a picture with one texel per pixel lands on when placed at `at`: the
// nearest, and from a half the lower one, where the rasteriser puts an image placed there
// (a pixel whose centre lies on a quad's left or bottom edge is the quad's). Non-finite
// values are kept.
double nearestWholePixel(double at);
// When the top level keeps one texel a pixel, moves its translation to nearestWholePixel on
// both axes and returns true; else leaves it and returns false.
bool snapTranslationToPixels(Canvas& canvas);
void scaleTopMatrix(Canvas& canvas, double a, double b);

// The pushed rectangle clipped to the current top, by the engine's rule.
ScissorRect clipScissorRect(const ScissorRect& top, const ScissorRect& rect);
void pushScissorRect(Canvas& canvas, const ScissorRect& rect);
void popScissorRect(Canvas& canvas);  // never removes the base entry

// Replaces the top material (null clears it); a material being destroyed becomes null.
void setTopMaterial(Canvas& canvas, Material* material);

// True the first time `what` is said of this material in the run: the warnings of draws
// that draw nothing, or fewer places than asked, are said once per material and cause.
bool firstWarningOf(const Material& material, const std::string& what);
// The same for a material that has not loaded, by its name: true the first time.
bool firstLoadingWarningOf(const std::string& materialName);

// Binds `count` buffers from binding 0, remembering a single one to skip repeats.
void bindCanvasVertexBuffers(Canvas& canvas, std::uint32_t count, const VkBuffer* buffers,
                             const VkDeviceSize* offsets);

// `placement` (null: the top matrix as it stands) applies to this draw only.
void canvasDraw(Canvas& canvas, std::uint32_t vertexCount, std::uint32_t instanceCount,
                const DrawPlacement* placement = nullptr);
float* canvasDrawVertices(Canvas& canvas, std::uint32_t vertexCount, std::uint32_t instanceCount,
                          const DrawPlacement* placement = nullptr);

}  // namespace qv
