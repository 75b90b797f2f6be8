/*
 * Lets scripts push, pop, read, write and adjust the dye on top of the current canvas's dye stack,
 * and convert numbers between linear and sRGB. The adjusting functions change that top entry in
 * place through the helpers of draw_math, so a script brackets a temporary change with a push and
 * a pop. Without a current canvas or with an empty stack they change nothing, and reading gives
 * the identity dye.
 */
#include "graphics/lua_dyes.h"

#include "graphics/canvas.h"
#include "graphics/draw_math.h"

namespace qv {
namespace {

// A missing argument, or one Lua cannot convert to a number, reads as 0 instead of raising an
// error.
double number(lua_State* L, int index) { return lua_tonumberx(L, index, nullptr); }

// The top dye of the current canvas; null before the renderer is up.
Dye* topDye() { return currentCanvas && !currentCanvas->dyeStack.empty() ? &currentCanvas->dyeStack.back() : nullptr; }

int luaPushDye(lua_State*) {
  if (Dye* top = topDye()) {
    // The copy becomes the new top, so later changes leave the level below as it was for the
    // matching pop.
    const Dye copy = *top;
    currentCanvas->dyeStack.push_back(copy);
  }
  return 0;
}

int luaPopDye(lua_State*) {
  // The last entry stays, so a pop without a push cannot leave the dye calls without a top.
  if (currentCanvas && currentCanvas->dyeStack.size() > 1) currentCanvas->dyeStack.pop_back();
  return 0;
}

int luaGetDye(lua_State* L) {
  Dye dye = topDye() ? *topDye() : identityDye();
  lua_createtable(L, 20, 0);
  for (int i = 0; i < 16; ++i) {
    lua_pushnumber(L, dye.rows[i]);
    lua_rawseti(L, -2, i + 1);
  }
  // The offset follows the sixteen row values at indices 17 to 20, the layout luaSetDye reads
  // back.
  for (int i = 0; i < 4; ++i) {
    lua_pushnumber(L, dye.offset[i]);
    lua_rawseti(L, -2, 17 + i);
  }
  return 1;
}

// Elements 1 to 20, raw; anything but a table leaves the dye as it is.
int luaSetDye(lua_State* L) {
  Dye* dye = topDye();
  if (dye == nullptr || !lua_istable(L, 1)) return 0;
  // A missing element is nil and reads as 0, so a table of 16 numbers also clears the offset.
  for (int i = 0; i < 20; ++i) {
    lua_rawgeti(L, 1, i + 1);
    const float value = float(lua_tonumberx(L, -1, nullptr));
    lua_pop(L, 1);
    (i < 16 ? dye->rows[i] : dye->offset[i - 16]) = value;
  }
  return 0;
}

int luaBrightenDye(lua_State* L) {
  if (Dye* dye = topDye()) brightenDye(*dye, number(L, 1), number(L, 2), number(L, 3), number(L, 4));
  return 0;
}
int luaOpacifyDye(lua_State* L) {
  if (Dye* dye = topDye()) opacifyDye(*dye, number(L, 1));
  return 0;
}
int luaSaturateDye(lua_State* L) {
  if (Dye* dye = topDye()) saturateDye(*dye, number(L, 1));
  return 0;
}
int luaShiftDye(lua_State* L) {
  if (Dye* dye = topDye()) shiftDye(*dye, number(L, 1));
  return 0;
}
int luaScaleDye(lua_State* L) {
  // The fourth argument also multiplies the first three: (1, 0.5, 0, 0.5) scales by 0.5, 0.25, 0
  // and 0.5. The Add forms pass all four as given.
  const double a = number(L, 4);
  if (Dye* dye = topDye()) scaleDyeColumns(*dye, number(L, 1) * a, number(L, 2) * a, number(L, 3) * a, a);
  return 0;
}
int luaScaleDyeAdd(lua_State* L) {
  if (Dye* dye = topDye()) scaleDyeColumns(*dye, number(L, 1), number(L, 2), number(L, 3), number(L, 4));
  return 0;
}
int luaScaleDyeAlt(lua_State* L) {
  const double a = number(L, 4);
  if (Dye* dye = topDye()) scaleDyeRows(*dye, number(L, 1) * a, number(L, 2) * a, number(L, 3) * a, a);
  return 0;
}
int luaScaleDyeAddAlt(lua_State* L) {
  if (Dye* dye = topDye()) scaleDyeRows(*dye, number(L, 1), number(L, 2), number(L, 3), number(L, 4));
  return 0;
}

template <double (*convert)(double)>
int convertEach(lua_State* L) {
  const int count = lua_gettop(L);
  // Each result takes the slot of its argument, so n arguments give n results in the same order,
  // and none gives none.
  for (int i = 1; i <= count; ++i) {
    lua_pushnumber(L, convert(number(L, i)));
    lua_replace(L, i);
  }
  return count;
}

}  // namespace

const LuaGlobal dyeGlobals[14] = {
    {"pushDye", luaPushDye},
    {"popDye", luaPopDye},
    {"getDye", luaGetDye},
    {"setDye", luaSetDye},
    {"brightenDye", luaBrightenDye},
    {"opacifyDye", luaOpacifyDye},
    {"saturateDye", luaSaturateDye},
    {"shiftDye", luaShiftDye},
    {"scaleDye", luaScaleDye},
    {"scaleDyeAdd", luaScaleDyeAdd},
    {"scaleDyeAlt", luaScaleDyeAlt},
    {"scaleDyeAddAlt", luaScaleDyeAddAlt},
    {"linearToSrgb", convertEach<linearToSrgb>},
    {"srgbToLinear", convertEach<srgbToLinear>},
};

}  // namespace qv
