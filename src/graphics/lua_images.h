#pragma once
// The image and canvas drawing globals (drawImage ... drawCanvasPartMany) and the image
// size queries, in their registration order.

#include "script/lua_registration.h"

namespace qv {

extern const LuaGlobal imageGlobals[15];

}  // namespace qv
