#pragma once
// The Lua side of text: the Text class and the globals that make, draw, bake and wrap
// Text objects.

#include <lua.hpp>

namespace qv {

// Registers makeText, drawText, drawTextAt, drawTextMany, wrapText and bakeText, then
// builds the class "Text" (its method aliases name those globals). Never raises.
void registerTextApi(lua_State* L);

}  // namespace qv
