#pragma once
// The instance count argument of the "Many" draw calls (images, canvases and primitives).

#include <lua.hpp>

#include <cstdint>

#include "script/lua_numbers.h"

namespace qv {

// Argument `index` as a count of instances: below 1 (or not a number) records nothing and
// gives false; a count beyond what a draw takes is the largest it takes.
inline bool luaInstanceCount(lua_State* L, int index, std::uint32_t& out) {
  const std::int64_t n = luaToInteger<std::int64_t>(lua_tonumberx(L, index, nullptr));
  if (n < 1) return false;
  out = n > std::int64_t(UINT32_MAX) ? UINT32_MAX : std::uint32_t(n);
  return true;
}

}  // namespace qv
