/*
 * Turns a script's number into the instance count of a draw. luaInstanceCount tests the upper
 * limit first, then converts, and only a count it accepts reaches the warning about copies on one
 * spot, so a caller needs to test nothing but its result.
 */
#include "graphics/lua_instance_count.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "core/log.h"
#include "graphics/canvas.h"
#include "graphics/draw_state.h"
#include "graphics/materials.h"
#include "script/lua_numbers.h"
#include "script/script_place.h"

namespace qv {

bool instanceCountFits(lua_State* L, double n) {
  // 4294967295.9 truncates to 4294967295 and fits; 4294967296 does not. NaN passes without the
  // warning, as it is not too large.
  if (std::isnan(n) || std::trunc(n) < 4294967296.0) return true;
  char count[32];
  std::snprintf(count, sizeof count, "%.14g", n);
  logWarning(scriptErrorPrefix(L) + "the instance count " + count +
             " is more than a draw can hold (4294967295); nothing is drawn");
  return false;
}

void warnIfCopiesShareOnePlace(lua_State* L, std::uint32_t count) {
  if (count < 2 || currentCanvas == nullptr || currentCanvas->materialStack.empty()) return;
  const Material* material = currentCanvas->materialStack.back();
  // The once-per-material test stands last, so only a call about to warn uses it up.
  if (material == nullptr || !material->engineShaper || !firstWarningOf(*material, "instances")) return;
  logWarning("WARNING: " + scriptErrorPrefix(L) + "the Material " + material->name +
             " draws every copy on one spot: the engine's shapers do not read the instance index (a shaper of the "
             "game's own places copy i, see images.md)");
}

bool luaInstanceCount(lua_State* L, int index, std::uint32_t& out) {
  const double n = lua_tonumberx(L, index, nullptr);
  if (!instanceCountFits(L, n)) return false;
  const std::int64_t whole = luaToInteger<std::int64_t>(n);
  if (whole < 1) return false;
  // The checks above leave 1 to 4294967295, so the cast loses nothing.
  out = std::uint32_t(whole);
  warnIfCopiesShareOnePlace(L, out);
  return true;
}

}  // namespace qv
