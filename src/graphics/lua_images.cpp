/*
 * Draws images and canvases onto the current canvas for scripts, whole or in part, once, at a
 * placement or in many copies, and reports image sizes. Each drawing global opens a LuaDrawCall,
 * checks its handle, reads its count or placement and hands over to one of four shared functions
 * that end in the image drawing helpers. Images are reached through their resource record under
 * its mutex, canvases through their finished image. Without a current canvas, or while the source
 * has nothing to show, no draw is made.
 */
#include "graphics/lua_images.h"

#include <mutex>

#include "graphics/canvas.h"
#include "graphics/draw_state.h"
#include "graphics/image_drawing.h"
#include "graphics/lua_draw_call.h"
#include "graphics/lua_draw_placement.h"
#include "graphics/lua_instance_count.h"
#include "graphics/vulkan/texture_image.h"
#include "resources/resource_registry.h"
#include "script/arg_checks.h"

namespace qv {
namespace {

// Numeric strings convert too; whatever cannot be converted, or is missing, reads as 0.
double number(lua_State* L, int index) { return lua_tonumberx(L, index, nullptr); }

// Draws with the image's texture while its record's mutex is held: the loader thread
// cannot free the texture between reading the pointer and taking the frame's use of it.
template <class Draw>
void withImage(Resource* image, Draw draw) {
  std::lock_guard lock(image->mutex);
  // An image whose loadedData is null is skipped, so `draw` can rely on having a texture.
  if (auto* texture = static_cast<TextureImage*>(image->loadedData)) draw(*texture);
}

// Whole-image draws at (x, y) or at the origin, `instances` times.
void drawWholeImage(Resource* image, const DrawPlacement* placement, uint32_t instances) {
  if (currentCanvas == nullptr) return;
  Canvas& canvas = *currentCanvas;
  withImage(image, [&](TextureImage& texture) { drawWholeTexture(canvas, texture, instances, placement); });
}

// Lua arguments 2 to 5 are the corners x1, y1, x2, y2; with `at`, the placement starts at 6. They
// are all read before withImage takes the mutex, which is then held for the draw alone.
void drawImagePartOf(Resource* image, lua_State* L, bool at, uint32_t instances) {
  if (currentCanvas == nullptr) return;
  Canvas& canvas = *currentCanvas;
  const float x1 = float(number(L, 2)), y1 = float(number(L, 3)), x2 = float(number(L, 4)), y2 = float(number(L, 5));
  // Declared in this scope because the returned pointer may refer to it and is used until the draw
  // is done.
  DrawPlacement place;
  const DrawPlacement* placement = luaPlacementAt(L, at, 6, place);
  withImage(image,
            [&](TextureImage& texture) { drawTextureRect(canvas, texture, x1, y1, x2, y2, instances, placement); });
}

int luaDrawImage(lua_State* L) {
  LuaDrawCall call(L);
  drawWholeImage(checkHandleArg<Resource>(L, "Image"), nullptr, 1);
  return 0;
}
int luaDrawImageAt(lua_State* L) {
  LuaDrawCall call(L);
  auto* image = checkHandleArg<Resource>(L, "Image");
  DrawPlacement place;
  drawWholeImage(image, luaPlacementAt(L, true, 2, place), 1);
  return 0;
}
int luaDrawImageMany(lua_State* L) {
  LuaDrawCall call(L);
  auto* image = checkHandleArg<Resource>(L, "Image");
  uint32_t n;
  // A refused count, such as 0 or 2^32, draws nothing. The handle was checked before it, so a
  // refused count does not skip that check.
  if (luaInstanceCount(L, 2, n)) drawWholeImage(image, nullptr, n);
  return 0;
}
int luaDrawImagePart(lua_State* L) {
  LuaDrawCall call(L);
  drawImagePartOf(checkHandleArg<Resource>(L, "Image"), L, false, 1);
  return 0;
}
int luaDrawImagePartAt(lua_State* L) {
  LuaDrawCall call(L);
  drawImagePartOf(checkHandleArg<Resource>(L, "Image"), L, true, 1);
  return 0;
}
int luaDrawImagePartMany(lua_State* L) {
  LuaDrawCall call(L);
  auto* image = checkHandleArg<Resource>(L, "Image");
  uint32_t n;
  // The count comes after the four corners, at the index where the At form has its placement, so
  // copies are drawn without one.
  if (luaInstanceCount(L, 6, n)) drawImagePartOf(image, L, false, n);
  return 0;
}

// A null source is a released canvas (its handle outlived its finaliser): nothing drawn.
void drawWholeCanvas(Canvas* source, const DrawPlacement* placement, uint32_t instances) {
  // A source without frame images has no picture yet, which is tested before canvasFinishedImage
  // is asked for one.
  if (currentCanvas == nullptr || source == nullptr || source->frameImages.empty()) return;
  drawImageImpl(*currentCanvas, source->quadBuffer, canvasFinishedImage(*source).view, source->canvasLifetime,
                instances, placement);
}

// The same argument layout as drawImagePartOf. No mutex is taken, since the canvas is used
// directly and not through a resource record.
void drawCanvasPartOf(Canvas* source, lua_State* L, bool at, uint32_t instances) {
  if (currentCanvas == nullptr || source == nullptr || source->frameImages.empty()) return;
  const float x1 = float(number(L, 2)), y1 = float(number(L, 3)), x2 = float(number(L, 4)), y2 = float(number(L, 5));
  DrawPlacement place;
  drawTexturePart(*currentCanvas, canvasFinishedImage(*source).view, source->canvasLifetime, source->width,
                  source->height, x1, y1, x2, y2, instances, luaPlacementAt(L, at, 6, place));
}

// Null for a handle whose canvas was already released.
Canvas* canvasArg(lua_State* L) { return checkHandleArg<Canvas>(L, "Canvas"); }

int luaDrawCanvas(lua_State* L) {
  LuaDrawCall call(L);
  drawWholeCanvas(canvasArg(L), nullptr, 1);
  return 0;
}
int luaDrawCanvasAt(lua_State* L) {
  LuaDrawCall call(L);
  Canvas* source = canvasArg(L);
  DrawPlacement place;
  drawWholeCanvas(source, luaPlacementAt(L, true, 2, place), 1);
  return 0;
}
int luaDrawCanvasMany(lua_State* L) {
  LuaDrawCall call(L);
  Canvas* source = canvasArg(L);
  uint32_t n;
  if (luaInstanceCount(L, 2, n)) drawWholeCanvas(source, nullptr, n);
  return 0;
}
int luaDrawCanvasPart(lua_State* L) {
  LuaDrawCall call(L);
  drawCanvasPartOf(canvasArg(L), L, false, 1);
  return 0;
}
int luaDrawCanvasPartAt(lua_State* L) {
  LuaDrawCall call(L);
  drawCanvasPartOf(canvasArg(L), L, true, 1);
  return 0;
}
int luaDrawCanvasPartMany(lua_State* L) {
  LuaDrawCall call(L);
  Canvas* source = canvasArg(L);
  uint32_t n;
  if (luaInstanceCount(L, 6, n)) drawCanvasPartOf(source, L, false, n);
  return 0;
}

// The size of a loaded image; 1 x 1 while it is not.
void imageSize(lua_State* L, double& width, double& height) {
  auto* image = checkHandleArg<Resource>(L, "Image");
  // Set before the test so that both outputs have a value on every path; a script that divides by
  // the size of an image still loading does not divide by zero.
  width = height = 1;
  std::lock_guard lock(image->mutex);
  // Both numbers are read under one lock, so they belong to the same texture.
  if (auto* texture = static_cast<TextureImage*>(image->loadedData)) width = texture->width, height = texture->height;
}

int luaGetImageWidth(lua_State* L) {
  double w, h;
  imageSize(L, w, h);
  lua_pushnumber(L, w);
  return 1;
}
int luaGetImageHeight(lua_State* L) {
  double w, h;
  imageSize(L, w, h);
  lua_pushnumber(L, h);
  return 1;
}
// One call gives a matching pair. Asking for width and height separately can straddle the moment
// the image loads and mix a 1 with a real size.
int luaGetImageSize(lua_State* L) {
  double w, h;
  imageSize(L, w, h);
  lua_pushnumber(L, w);
  lua_pushnumber(L, h);
  return 2;
}

}  // namespace

// The bound has to agree with the header. Taking out an entry without lowering it in both places
// would leave a zeroed entry at the end.
const LuaGlobal imageGlobals[15] = {
    {"drawImage", luaDrawImage},
    {"drawImageAt", luaDrawImageAt},
    {"drawImageMany", luaDrawImageMany},
    {"drawImagePart", luaDrawImagePart},
    {"drawImagePartAt", luaDrawImagePartAt},
    {"drawImagePartMany", luaDrawImagePartMany},
    {"drawCanvas", luaDrawCanvas},
    {"drawCanvasAt", luaDrawCanvasAt},
    {"drawCanvasMany", luaDrawCanvasMany},
    {"drawCanvasPart", luaDrawCanvasPart},
    {"drawCanvasPartAt", luaDrawCanvasPartAt},
    {"drawCanvasPartMany", luaDrawCanvasPartMany},
    {"getImageWidth", luaGetImageWidth},
    {"getImageHeight", luaGetImageHeight},
    {"getImageSize", luaGetImageSize},
};

}  // namespace qv
