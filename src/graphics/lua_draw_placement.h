#pragma once
// The (x, y) arguments of the "At" draw calls (images, canvases and primitives) as the
// placement of their one draw.

#include <lua.hpp>

#include "graphics/draw_state.h"

namespace qv {

// Arguments `xIndex` and `xIndex + 1` as a translation written into `place`; null (the
// draw stays at the top matrix's origin) when the call is not an "At" one.
inline const DrawPlacement* luaPlacementAt(lua_State* L, bool at, int xIndex, DrawPlacement& place) {
  if (!at) return nullptr;
  place = translatedBy(lua_tonumberx(L, xIndex, nullptr), lua_tonumberx(L, xIndex + 1, nullptr));
  return &place;
}

}  // namespace qv
