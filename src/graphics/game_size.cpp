#include "graphics/game_size.h"

#include <cmath>

#include "graphics/canvas.h"
#include "graphics/vulkan/device.h"
#include "resources/resource_loading.h"
#include "resources/resource_registry.h"
#include "script/lua_numbers.h"

namespace qv {

GameSize requestedGameSize;
GameSize gameSize;
MouseView viewTransform;
bool gameSizeFollowsWindow = true;

namespace {

Resource* upscaleMaterial = nullptr;

// Truncation that no infinity or NaN survives.
std::uint32_t sideOf(double value) { return luaToInteger<std::uint32_t>(value); }

bool samePairs(const GameSize& a, const GameSize& b) {
  return a.pixelWidth == b.pixelWidth && a.pixelHeight == b.pixelHeight && a.windowWidth == b.windowWidth &&
         a.windowHeight == b.windowHeight;
}

void post(const MouseView& view) {
  viewTransform = view;
  postMouseView(view);
}

// A fixed-size game canvas; on failure none (drawing then follows the window until a
// later change tries again).
void makeGameCanvas(std::vector<VkClearValue> clearValues) {
  Canvas* canvas = newCanvas();
  if (!canvas) return;
  CanvasSpec spec;
  spec.width = gameSize.gameWidth;
  spec.height = gameSize.gameHeight;
  spec.subkey.frameCount = 3;
  spec.priority = 1.0f;
  spec.clearValues = std::move(clearValues);
  if (createCanvasTargets(spec, canvas) == 0) gameCanvas = canvas;
}

// The game canvas with the game's background, over a window whose own clear becomes the
// letterbox bars' transparent black. A canvas the device refuses leaves the background on
// the window, which the game then draws into, and from which the next attempt takes it.
bool makeGameCanvasOver(std::vector<VkClearValue> background) {
  makeGameCanvas(background);
  if (!gameCanvas) {
    windowCanvas.clearValues = std::move(background);
    return false;
  }
  if (!windowCanvas.clearValues.empty()) windowCanvas.clearValues[0] = VkClearValue{};
  return true;
}

void dropGameCanvas() {
  if (!gameCanvas) return;
  Canvas* dropped = gameCanvas;
  releaseCanvas(gameCanvas);
  gameCanvas = nullptr;
  // A script's draws and matrix calls between frames still name the canvas the last frame
  // ended on: it must never be the one just freed.
  if (currentCanvas == dropped) currentCanvas = defaultCanvas();
}

}  // namespace

void clampGameSize(std::int64_t width, std::int64_t height, std::int32_t& outWidth, std::int32_t& outHeight) {
  outWidth = std::int32_t(width <= 0 ? 1 : width > 7680 ? 7680 : width);
  outHeight = std::int32_t(height <= 0 ? 1 : height > 4320 ? 4320 : height);
}

MouseView letterboxView(const GameSize& size) {
  const double pw = size.pixelWidth, ph = size.pixelHeight, ww = size.windowWidth, wh = size.windowHeight;
  const double gw = size.gameWidth, gh = size.gameHeight;
  MouseView view{0, 0, 0, 0, 1.0, 1.0};
  if (pw <= 0 || ph <= 0 || ww <= 0 || wh <= 0 || gw <= 0 || gh <= 0) return view;
  const double rx = pw / ww, ry = ph / wh;
  double s;
  if ((pw * rx) / (ph * ry) > gw / gh) {
    s = ph / gh;
    view.width = sideOf(s * rx * gw);
    view.height = sideOf(s * ry * gh);
    view.xOffset = sideOf((pw * rx - view.width) * 0.5);
  } else {
    s = pw / gw;
    view.width = sideOf(gw * s * rx);
    view.height = sideOf(gh * s * ry);
    view.yOffset = sideOf((ph * ry - view.height) * 0.5);
  }
  view.xScale = 1.0 / (s * rx);
  view.yScale = 1.0 / (s * ry);
  return view;
}

MouseView followView(const GameSize& size, const MouseView& previous) {
  MouseView view = previous;
  view.width = std::uint32_t(std::max(size.pixelWidth, 0));
  view.height = std::uint32_t(std::max(size.pixelHeight, 0));
  view.xScale = size.pixelWidth > 0 ? double(size.windowWidth) / size.pixelWidth : 1.0;
  view.yScale = size.pixelHeight > 0 ? double(size.windowHeight) / size.pixelHeight : 1.0;
  return view;
}

void noteDisplaySize(std::int32_t pixelWidth, std::int32_t pixelHeight, std::int32_t windowWidth,
                     std::int32_t windowHeight) {
  GameSize& r = requestedGameSize;
  r.pixelWidth = pixelWidth;
  r.pixelHeight = pixelHeight;
  r.windowWidth = windowWidth;
  r.windowHeight = windowHeight;
  if (r.followsWindow) {
    r.gameWidth = pixelWidth;
    r.gameHeight = pixelHeight;
  }
}

void updateDisplaySize() {
  if (!vkDevice.device) return;
  GameSize& r = requestedGameSize;
  GameSize& a = gameSize;
  const bool sameSize = r.gameWidth == a.gameWidth && r.gameHeight == a.gameHeight;
  const bool sameMode = r.followsWindow == a.followsWindow;
  const bool windowChanged = !samePairs(r, a);
  if (sameSize && sameMode) {
    a = r;
    if (!windowChanged) return;
    if (a.followsWindow) {
      post(followView(a, viewTransform));
      return;
    }
    // A game canvas that could not be made is tried again when the window changes.
    if (!gameCanvas && !makeGameCanvasOver(windowCanvas.clearValues)) return;
    post(letterboxView(a));
    return;
  }
  const bool wasLocked = !a.followsWindow;
  a = r;
  gameSizeFollowsWindow = a.followsWindow;
  if (a.followsWindow) {
    if (wasLocked) {
      viewTransform.xOffset = viewTransform.yOffset = 0;
      if (gameCanvas) {
        windowCanvas.clearValues = std::move(gameCanvas->clearValues);
        gameCanvas->clearValues.clear();
        dropGameCanvas();
      }
    }
    post(followView(a, viewTransform));
    return;
  }
  std::vector<VkClearValue> clearValues;
  if (gameCanvas) {
    clearValues = gameCanvas->clearValues;
    dropGameCanvas();
  } else {
    clearValues = windowCanvas.clearValues;
  }
  if (!makeGameCanvasOver(std::move(clearValues))) return;
  post(letterboxView(a));
}

void holdUpscaleMaterial(Resource* resource) {
  if (resource == upscaleMaterial) return;
  if (resource && resourcesOnline.load()) takeResourceReference(resource);
  if (upscaleMaterial && resourcesOnline.load()) releaseResourceReference(upscaleMaterial);
  upscaleMaterial = resource;
}

Resource* upscaleMaterialRecord() { return upscaleMaterial; }

void resetGameSize() {
  requestedGameSize = GameSize{};
  gameSize = GameSize{};
  viewTransform = MouseView{};
  gameSizeFollowsWindow = true;
  upscaleMaterial = nullptr;
}

}  // namespace qv
