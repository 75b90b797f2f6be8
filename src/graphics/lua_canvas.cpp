#include "graphics/lua_canvas.h"

#include "core/log.h"
#include "graphics/canvas.h"
#include "graphics/vulkan/device.h"
#include "script/arg_checks.h"
#include "script/handles.h"
#include "script/live_records.h"
#include "script/lua_numbers.h"
#include "script/lua_registration.h"
#include "script/protected_call.h"

namespace qv {

namespace {

int canvasMetatableRef = LUA_NOREF;

// Canvases of handles whose finaliser may never run (one made by a finaliser while Lua
// closes): the ones still here when the renderer shuts down.
LiveRecords<Canvas> heldCanvases;

void releaseHeldCanvas(Canvas* canvas) {
  heldCanvases.remove(canvas);
  releaseCanvas(canvas);
}

// The handle's "__gc": the script lets go of its canvas.
int releaseCanvasHandle(lua_State* L) {
  ObjectHandle* handle = toHandle(L, 1);
  if (handle && handle->pointer) {
    releaseHeldCanvas(static_cast<Canvas*>(handle->pointer));
    handle->pointer = nullptr;
  }
  return 0;
}

bool truthField(lua_State* L, int table, const char* name, bool otherwise) {
  lua_getfield(L, table, name);
  const bool value = lua_isnil(L, -1) ? otherwise : lua_toboolean(L, -1);
  lua_pop(L, 1);
  return value;
}

// makeCanvas(width, height [, options]): a Canvas handle, or nil when none can be made.
int luaMakeCanvas(lua_State* L) {
  bool frequentUpdate = true, hasDepth = false;
  float background[4] = {0, 0, 0, 0};
  const int options = lua_gettop(L);
  if (options > 0 && lua_istable(L, options)) {
    frequentUpdate = truthField(L, options, "frequentUpdate", true);
    hasDepth = truthField(L, options, "hasDepth", false);
    lua_getfield(L, options, "bgColor");
    if (lua_istable(L, -1))
      for (int i = 0; i < 4; ++i) {
        lua_rawgeti(L, -1, i + 1);
        background[i] = float(lua_tonumberx(L, -1, nullptr));
        lua_pop(L, 1);
      }
    lua_pop(L, 1);
  }
  const std::int32_t width = luaToInteger<std::int32_t>(lua_tonumberx(L, 1, nullptr));
  const std::int32_t height = luaToInteger<std::int32_t>(lua_tonumberx(L, 2, nullptr));
  // A side the device cannot hold (or 0, which would divide by zero in the viewport
  // factors) makes no canvas.
  const std::int32_t limit =
      std::min<std::int64_t>(kMaxCanvasSide, vkDevice.properties.limits.maxImageDimension2D);
  if (!vkDevice.device || width < 1 || height < 1 || width > limit || height > limit) {
    lua_pushnil(L);
    return 1;
  }
  Canvas* canvas = newCanvas();
  if (!canvas) {
    logMessage("ERROR", "OOM", LogLevel::Error);
    lua_pushnil(L);
    return 1;
  }
  CanvasSpec spec;
  spec.width = width;
  spec.height = height;
  spec.key.depth = hasDepth ? 1 : 0;
  spec.subkey.frameCount = frequentUpdate ? 3 : 2;
  spec.priority = frequentUpdate ? 1.0f : 0.5f;
  VkClearValue clear{};
  for (int i = 0; i < 4; ++i) clear.color.float32[i] = background[i];
  spec.clearValues.push_back(clear);
  if (createCanvasTargets(spec, canvas) != 0) {
    lua_pushnil(L);
    return 1;
  }
  // Listed before the handle exists: a memory error making it leaves the canvas to the
  // renderer's shutdown.
  heldCanvases.add(canvas);
  newHandle(L, "Canvas", canvas);
  lua_rawgeti(L, LUA_REGISTRYINDEX, canvasMetatableRef);
  lua_setmetatable(L, -2);
  return 1;
}

int luaPushCanvas(lua_State* L) {
  auto* canvas = static_cast<Canvas*>(checkHandleOrValue(L, 1, "Canvas"));
  if (canvas && vkDevice.device) pushCanvas(canvas);
  return 0;
}

int luaPopCanvas(lua_State*) {
  popCanvas();
  return 0;
}

// setBackgroundColor(r, g, b, a [, canvas]): the first clear colour, from the canvas's
// next begin.
int luaSetBackgroundColor(lua_State* L) {
  Canvas* canvas = lua_isuserdata(L, 5) ? static_cast<Canvas*>(checkHandle(L, 5, "Canvas")) : defaultCanvas();
  if (!canvas) return 0;
  if (canvas->clearValues.empty()) canvas->clearValues.push_back(VkClearValue{});
  for (int i = 0; i < 4; ++i) canvas->clearValues[0].color.float32[i] = float(lua_tonumberx(L, i + 1, nullptr));
  return 0;
}

}  // namespace

const LuaGlobal backgroundGlobals[] = {
    {"setBackgroundColor", luaSetBackgroundColor},
};

const LuaGlobal canvasGlobals[] = {
    {"makeCanvas", luaMakeCanvas},
    {"pushCanvas", luaPushCanvas},
    {"popCanvas", luaPopCanvas},
};

void releaseRemainingCanvasHandles() { heldCanvases.freeAll(releaseHeldCanvas); }

void createCanvasMetatable(lua_State* L) {
  runProtected(L, 0, 0, [](lua_State* state) {
    lua_createtable(state, 0, 2);
    lua_pushcfunction(state, releaseCanvasHandle);
    lua_setfield(state, -2, "__gc");
    lua_pushboolean(state, 0);
    lua_setfield(state, -2, "__metatable");
    canvasMetatableRef = luaL_ref(state, LUA_REGISTRYINDEX);
    return 0;
  });
}

}  // namespace qv
