#pragma once
// The window and frame globals of the Lua API.

#include <lua.hpp>

namespace qv {

// setCaption, grabMouse, setFullScreen, toggleFullScreen, isFullScreen, setFramerate,
// getFrame, endGame, in that order.
bool registerWindowApi(lua_State* L);

}  // namespace qv
