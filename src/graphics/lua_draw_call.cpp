#include "graphics/lua_draw_call.h"

#include "core/log.h"
#include "graphics/canvas.h"
#include "graphics/draw_state.h"
#include "script/script_place.h"

namespace qv {
namespace {

// The Lua state of the draw call running on this thread (a draw that draws through a
// callback may nest one in another: the innermost names the line).
thread_local lua_State* drawCallState = nullptr;
bool framesDrawRunning = false;  // game thread

// A draw of the frame's Draw methods into the frame's own picture (the game canvas or
// the window) that meets a material still loading is drawn again next frame, once it has
// loaded; one into a canvas of the game's (pictured once, in Setup or in a first Draw)
// may keep the gap for good. Built-in materials are the ones a game easily takes for
// ready: they need no file of its own.
void warnIfMaterialStillLoading() {
  Canvas* canvas = currentCanvas;
  if (canvas == nullptr || (framesDrawRunning && (canvas == gameCanvas || canvas == &windowCanvas)) ||
      canvas->loadingMaterial.empty() ||
      canvas->loadingMaterialDepth != canvas->materialStack.size() || canvas->materialStack.back() != nullptr)
    return;
  if (!firstLoadingWarningOf(canvas->loadingMaterial)) return;
  logWarning("WARNING: " + drawCallPlace() + "the Material " + canvas->loadingMaterial +
             " is still loading: draws under it draw nothing until it has loaded (list it in a --uses Material " +
             canvas->loadingMaterial + " line to have it loaded before the script runs)");
}

}  // namespace

LuaDrawCall::LuaDrawCall(lua_State* L) : outer_(drawCallState) {
  drawCallState = L;
  warnIfMaterialStillLoading();
}

LuaDrawCall::~LuaDrawCall() { drawCallState = outer_; }

void setFramesDrawRunning(bool running) { framesDrawRunning = running; }

std::string drawCallPlace() { return drawCallState ? scriptErrorPrefix(drawCallState) : std::string(); }

}  // namespace qv
