/*
 * Draws rectangles, points, circles, ellipses, blits and shapes given as tables of numbers on the
 * current canvas. The templates near the end turn the drawing functions into Lua globals that open
 * a LuaDrawCall, settle the instance count and pass it on; the table shapes with a count have
 * wrappers of their own. Rectangles and points reuse the shared unit quad, while the others write
 * their vertices into memory obtained for the draw. All but the textured shapes go through
 * positionsMaterial, which decides whether the top material can draw them.
 */
#include "graphics/lua_primitives.h"

#include <algorithm>
#include <string>

#include "core/log.h"
#include "graphics/canvas.h"
#include "graphics/draw_math.h"
#include "graphics/draw_state.h"
#include "graphics/image_drawing.h"
#include "graphics/lua_draw_call.h"
#include "graphics/lua_draw_placement.h"
#include "graphics/lua_instance_count.h"
#include "graphics/materials.h"
#include "graphics/shaders.h"
#include "graphics/vulkan/builtin_meshes.h"
#include "script/arg_checks.h"
#include "script/lua_numbers.h"
#include "script/protected_call.h"
#include "script/script_place.h"

namespace qv {
namespace {

constexpr int32_t kLineStrip = 2;  // VK_PRIMITIVE_TOPOLOGY_LINE_STRIP

double number(lua_State* L, int index) { return lua_tonumberx(L, index, nullptr); }

// Null stands both for an empty stack and for a null entry on top, so callers need one test.
Material* topMaterial(Canvas& canvas) { return canvas.materialStack.empty() ? nullptr : canvas.materialStack.back(); }

// The top material when its shaper takes positions only, or nothing: the shape calls
// give no texture coordinates, so a textured material (a built-in "...Texture2D" one
// pushed for a rectangle) draws nothing, which is said once per material.
Material* positionsMaterial(lua_State* L, Canvas& canvas) {
  Material* material = topMaterial(canvas);
  if (material == nullptr) return nullptr;
  const Shaper& shaper = *material->shaper;
  // A mask of 1 has only the lowest bit set, the positions. A mask of 3 adds a second input, which
  // the shape calls cannot fill, and is refused.
  if (shaper.inputBindingCount == 0 || shaper.inputMask == 1) return material;
  if (firstWarningOf(*material, "shape inputs"))
    logWarning("WARNING: " + scriptErrorPrefix(L) + "the Material " + material->name +
               " draws nothing: its shaper reads texture coordinates, which the shape calls do not give (a Solid2D "
               "material draws shapes; drawTexturedShape gives texture coordinates)");
  return nullptr;
}

// The unit quad with the position-only rule: nothing bound for a shaper without inputs,
// the quad at binding 0 for a positions-only shaper (once: it stays the bound buffer),
// no draw for any other shaper.
void drawUnitQuad(lua_State* L, Canvas& canvas, uint32_t vertices, uint32_t instances,
                  const DrawPlacement& placement) {
  Material* material = positionsMaterial(L, canvas);
  // The material is tested first, so its warning can appear even when there is no command buffer
  // to record into.
  if (material == nullptr || canvas.commands() == VK_NULL_HANDLE) return;
  if (material->shaper->inputBindingCount != 0)
    bindCanvasVertexBuffers(canvas, 1, &unitQuadMesh.buffer, &unitQuadMesh.offset);
  canvasDraw(canvas, vertices, instances, &placement);
}

void rectangle(lua_State* L, uint32_t instances) {
  if (!currentCanvas) return;
  Canvas& canvas = *currentCanvas;
  // Arguments 1 and 2 move the unit quad, 3 and 4 scale it: with (10, 20, 30, 40) its point (1, 1)
  // lands on (40, 60), before the canvas's matrix.
  const DrawPlacement placement{number(L, 1), number(L, 2), number(L, 3), number(L, 4), true};
  Material* material = topMaterial(canvas);
  // A line strip closes the outline through the (0, 0) that follows the quad.
  if (material) drawUnitQuad(L, canvas, material->topology == kLineStrip ? 5 : 4, instances, placement);
}

void point(lua_State* L, uint32_t instances) {
  if (!currentCanvas) return;
  // A single vertex is drawn, the quad's first. That is (0, 0), the corner a rectangle's outline
  // closes on, so the translation alone puts the point at (x, y).
  drawUnitQuad(L, *currentCanvas, 1, instances, translatedBy(number(L, 1), number(L, 2)));
}

void recordCircleVertices(lua_State* L, Canvas& canvas, double segments, double radius, uint32_t instances,
                          const DrawPlacement* placement) {
  const int32_t whole = luaToInteger<int32_t>(segments);
  // Fewer than three points make no circle. In `circle` the count is the radius times pi: a radius
  // of 0.6 gives about 1.9 and draws nothing, as does a negative one, while 10 gives about 31
  // points.
  if (whole <= 2) return;
  Material* material = positionsMaterial(L, canvas);
  if (material == nullptr) return;
  // The cap keeps a huge radius from asking for an unbounded amount of vertex memory.
  const int32_t n = std::min(whole, kMostCirclePoints);
  // A line strip needs one more vertex to return to its start, so 31 points take 32 vertices. The
  // bool adds 0 or 1 to the count below.
  const bool closing = material->topology == kLineStrip;
  float* v = canvasDrawVertices(canvas, uint32_t(n + closing), instances, placement);
  if (v) writeCircleVertices(v, n, radius, closing);
}

// Circles: (radius, [x, y]) with `at`; ellipses: (rx, ry, [x, y]).
void circle(lua_State* L, bool at, uint32_t instances) {
  if (!currentCanvas) return;
  Canvas& canvas = *currentCanvas;
  const double r = number(L, 1);
  DrawPlacement place;
  recordCircleVertices(L, canvas, r * M_PI, r, instances, luaPlacementAt(L, at, 2, place));
}

void ellipse(lua_State* L, bool at, uint32_t instances) {
  if (!currentCanvas) return;
  Canvas& canvas = *currentCanvas;
  const double rx = number(L, 1), ry = number(L, 2);
  // The placement is passed even without `at`, because it carries the scale that makes an ellipse
  // of the unit circle; x and y then stay 0.
  DrawPlacement placement{0, 0, rx, ry, at};
  if (at) placement.x = number(L, 3), placement.y = number(L, 4);
  // The count comes from the mean of the two radii: 30 and 10 give 20 * pi, or 62.8 before it is
  // made whole. The radius written is 1, as the scale already holds the size.
  recordCircleVertices(L, canvas, (rx + ry) * 0.5 * M_PI, 1, instances, &placement);
}

void smartCircle(lua_State* L, bool at, uint32_t instances) {
  if (!currentCanvas) return;
  Canvas& canvas = *currentCanvas;
  const double r = number(L, 1);
  // The count depends on the current matrix as well as the radius, where `circle` uses the radius
  // alone.
  const double segments = smartCircleSegments(topMatrix(canvas), r);  // before the translation
  DrawPlacement place;
  recordCircleVertices(L, canvas, segments, r, instances, luaPlacementAt(L, at, 2, place));
}

// A table without a metatable whose raw length is even; "bad shape" otherwise.
size_t shapeLength(lua_State* L, int index) {
  if (!isPlainTable(L, index)) raiseScriptError(L, "bad shape");
  const size_t length = lua_rawlen(L, index);
  // The numbers are pairs of x and y, so an odd length would leave a point without its y.
  if (length % 2 != 0) raiseScriptError(L, "bad shape");
  return length;
}

// `out` must have room for `count` floats. Reads are raw, so no metamethod of the script runs in
// the middle of the writing, and an element that is not a number becomes 0.
void writeNumbers(lua_State* L, int index, size_t count, float* out) {
  for (size_t i = 0; i < count; ++i) {
    lua_rawgeti(L, index, lua_Integer(i + 1));
    out[i] = float(lua_tonumberx(L, -1, nullptr));
    lua_pop(L, 1);
  }
}

void shape(lua_State* L, uint32_t instances) {
  const size_t length = shapeLength(L, 1);
  // The table was checked above, so a bad one raises even without a canvas. The limit keeps the
  // vertex count within the 32 bits it is cast to, and the material comes last, so an empty shape
  // does not cause its warning.
  if (!currentCanvas || length == 0 || length / 2 > UINT32_MAX || !positionsMaterial(L, *currentCanvas)) return;
  float* v = canvasDrawVertices(*currentCanvas, uint32_t(length / 2), instances);
  if (v) writeNumbers(L, 1, length, v);
}

void texturedShape(lua_State* L, uint32_t instances) {
  const size_t length = shapeLength(L, 1);
  // Every position needs its own pair of texture coordinates, so the two tables must be equally
  // long.
  if (shapeLength(L, 2) != length) raiseScriptError(L, "bad shape");
  if (!currentCanvas || length == 0 || length / 2 > UINT32_MAX) return;
  Canvas& canvas = *currentCanvas;
  const uint32_t count = uint32_t(length / 2);
  Material* material = topMaterial(canvas);
  // The shaper is tested before the allocation, so one that does not fit takes no ring memory.
  if (material == nullptr || canvas.commands() == VK_NULL_HANDLE || !texturedInputsFit(*material->shaper)) return;
  // A vertex takes 16 bytes, 8 for the position and 8 for the texture coordinates, kept in two
  // blocks. With 3 vertices the positions fill bytes 0 to 23 and the coordinates 24 to 47, which
  // is where v + length points for a length of 6.
  VkBuffer ring;
  VkDeviceSize at;
  auto* v = static_cast<float*>(
      allocateUpload(canvas.vertexRings[canvas.frameIndex], *canvas.upload, uint64_t(count) * 16, &ring, &at));
  if (v == nullptr) return;
  VkBuffer buffers[2];
  VkDeviceSize offsets[2];
  uint32_t bound = 0;
  if (!texturedInputs(*material->shaper, ring, at, ring, at + uint64_t(count) * 8, buffers, offsets, bound)) return;
  if (bound) vkCmdBindVertexBuffers(canvas.commands(), 0, bound, buffers, offsets);
  // The buffers were bound directly through Vulkan, so the remembered one may no longer be bound.
  // Clearing it keeps a later draw from skipping a bind it needs.
  canvas.lastBound.vertexBuffer = VK_NULL_HANDLE;
  canvasDraw(canvas, count, instances);
  // Writing after the draw call is in order: the call only records a command, and the device reads
  // the memory once the command buffer has been submitted.
  writeNumbers(L, 1, length, v);
  writeNumbers(L, 2, length, v + length);
}

void blit(lua_State* L, uint32_t instances) {
  if (!currentCanvas || !positionsMaterial(L, *currentCanvas)) return;
  Canvas& canvas = *currentCanvas;
  // The corners are pixels of the canvas: the current matrix does not apply.
  DrawMatrix& level = pushMatrixLevel(canvas);
  level = identityMatrix();
  // The level was changed through a reference, so the canvas has to be told before the draw uses
  // the matrix.
  matrixChanged(canvas);
  float* v = canvasDrawVertices(canvas, 5, instances);
  // Popped before the null test, so the script's matrix is back on top even when no vertices could
  // be had.
  popMatrixLevel(canvas);
  if (v) writeBlitVertices(v, number(L, 1), number(L, 2), number(L, 3), number(L, 4));
}

template <void (*draw)(lua_State*, uint32_t)>
int once(lua_State* L) {
  LuaDrawCall call(L);
  draw(L, 1);
  return 0;
}
// countIndex is the first index after the shape's own arguments: a rectangle has four, so its
// count is argument 5.
template <void (*draw)(lua_State*, uint32_t), int countIndex>
int many(lua_State* L) {
  LuaDrawCall call(L);
  uint32_t n;
  if (luaInstanceCount(L, countIndex, n)) draw(L, n);
  return 0;
}
template <void (*draw)(lua_State*, bool, uint32_t), bool at>
int onceAt(lua_State* L) {
  LuaDrawCall call(L);
  draw(L, at, 1);
  return 0;
}
// `at` is false because the count sits where the At form has its x, at 2 for circles and 3 for
// ellipses.
template <void (*draw)(lua_State*, bool, uint32_t), int countIndex>
int manyAt(lua_State* L) {
  LuaDrawCall call(L);
  uint32_t n;
  if (luaInstanceCount(L, countIndex, n)) draw(L, false, n);
  return 0;
}

// The shape calls check their tables before anything: a bad table raises without a draw.
int luaDrawShapeMany(lua_State* L) {
  LuaDrawCall call(L);
  // `shape` checks the table again, but only once the count is accepted. Without this call a
  // refused count would let a bad table go unreported.
  shapeLength(L, 1);
  uint32_t n;
  if (luaInstanceCount(L, 2, n)) shape(L, n);
  return 0;
}
int luaDrawTexturedShapeMany(lua_State* L) {
  LuaDrawCall call(L);
  // Both tables are checked and compared ahead of the count for the same reason.
  if (shapeLength(L, 2) != shapeLength(L, 1)) raiseScriptError(L, "bad shape");
  uint32_t n;
  if (luaInstanceCount(L, 3, n)) texturedShape(L, n);
  return 0;
}

}  // namespace

const LuaGlobal primitiveGlobals[19] = {
    {"drawRectangle", once<rectangle>},
    {"drawRectangleMany", many<rectangle, 5>},
    {"drawPoint", once<point>},
    {"drawPointMany", many<point, 3>},
    {"drawCircle", onceAt<circle, false>},
    {"drawCircleAt", onceAt<circle, true>},
    {"drawCircleMany", manyAt<circle, 2>},
    {"drawEllipse", onceAt<ellipse, false>},
    {"drawEllipseAt", onceAt<ellipse, true>},
    {"drawEllipseMany", manyAt<ellipse, 3>},
    {"drawSmartCircle", onceAt<smartCircle, false>},
    {"drawSmartCircleAt", onceAt<smartCircle, true>},
    {"drawSmartCircleMany", manyAt<smartCircle, 2>},
    {"drawShape", once<shape>},
    {"drawShapeMany", luaDrawShapeMany},
    {"drawTexturedShape", once<texturedShape>},
    {"drawTexturedShapeMany", luaDrawTexturedShapeMany},
    {"blitRectangle", once<blit>},
    {"blitRectangleMany", many<blit, 5>},
};

// registerGraphicsApi does not include this table, so the shape globals exist only after this has
// run.
void registerPrimitivesApi(lua_State* L) { registerLuaGlobals(L, primitiveGlobals); }

}  // namespace qv
