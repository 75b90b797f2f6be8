#include "core/lua_window.h"

#include <limits>
#include <string>

#include "core/game_loop.h"
#include "core/quit_request.h"
#include "core/user_events.h"
#include "core/window_record.h"
#include "core/window_requests.h"
#include "script/lua_registration.h"

namespace qv {
namespace {

// setCaption(text): a string or a number becomes the title, anything else an empty one.
int luaSetCaption(lua_State* L) {
  std::string title;
  int type = lua_type(L, 1);
  if (type == LUA_TSTRING || type == LUA_TNUMBER) {
    size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    title.assign(text, length);
  }
  requestCaption(std::move(title));
  return 0;
}

int luaGrabMouse(lua_State* L) {
  requestMouseGrab(lua_toboolean(L, 1) != 0);
  return 0;
}

int luaSetFullScreen(lua_State* L) {
  requestFullScreen(lua_toboolean(L, 1) != 0);
  return 0;
}

int luaToggleFullScreen(lua_State*) {
  requestFullScreenToggle();
  return 0;
}

int luaIsFullScreen(lua_State* L) {
  WindowRecord* record = windowRecord.load();
  lua_pushboolean(L, record && record->fullScreen.load() != 0);
  return 1;
}

// setFramerate(fps): a value that is not a number keeps the rate, but the clock restarts.
int luaSetFramerate(lua_State* L) {
  int isNumber = 0;
  double fps = lua_tonumberx(L, 1, &isNumber);
  setFramerate(isNumber ? fps : std::numeric_limits<double>::quiet_NaN());
  return 0;
}

int luaGetFrame(lua_State* L) {
  // A frame count never comes near the integer limit (2^63 steps).
  lua_pushinteger(L, static_cast<lua_Integer>(currentFrame()));
  return 1;
}

int luaEndGame(lua_State*) {
  requestQuit();
  return 0;
}

constexpr LuaGlobal windowApi[] = {
    {"setCaption", luaSetCaption},
    {"grabMouse", luaGrabMouse},
    {"setFullScreen", luaSetFullScreen},
    {"toggleFullScreen", luaToggleFullScreen},
    {"isFullScreen", luaIsFullScreen},
    {"setFramerate", luaSetFramerate},
    {"getFrame", luaGetFrame},
    {"endGame", luaEndGame},
};

}  // namespace

bool registerWindowApi(lua_State* L) { return registerLuaGlobals(L, windowApi); }

}  // namespace qv
