#include "graphics/lua_graphics.h"

#include "graphics/lua_canvas.h"
#include "graphics/lua_game_size.h"
#include "graphics/lua_draw_stacks.h"
#include "graphics/lua_dyes.h"
#include "graphics/lua_images.h"
#include "graphics/lua_material_inputs.h"
#include "script/lua_registration.h"

namespace qv {

// The graphics families after the window and frame globals, in this order: game size;
// dyes; matrix; scissors; upscale and background; material stage inputs; material stack;
// samplers; images; canvases; then the canvas metatable. A family that is not part of the
// engine yet has no line.
void registerGraphicsApi(lua_State* L) {
  registerLuaGlobals(L, gameSizeGlobals);
  registerLuaGlobals(L, dyeGlobals);
  registerLuaGlobals(L, matrixGlobals);
  registerLuaGlobals(L, scissorGlobals);
  registerLuaGlobals(L, upscaleGlobals);
  registerLuaGlobals(L, backgroundGlobals);
  registerLuaGlobals(L, materialInputGlobals);
  registerLuaGlobals(L, materialStackGlobals);
  registerLuaGlobals(L, samplerGlobals);
  registerLuaGlobals(L, imageGlobals);
  registerLuaGlobals(L, canvasGlobals);
  createCanvasMetatable(L);
}

}  // namespace qv
