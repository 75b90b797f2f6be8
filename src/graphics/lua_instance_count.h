#pragma once
// The instance count argument of the "Many" draw calls (images, canvases, primitives and
// text).

#include <lua.hpp>

#include <cstdint>

namespace qv {

// Whether the truncated count `n` fits a draw's 32-bit instance count. One that does not
// (2^32 or more, an infinity) cannot be a count the script meant, and recorded as the
// largest count a draw takes it would keep the device drawing for hours: the caller
// draws nothing, and a warning names the script's place, the function and the count.
bool instanceCountFits(lua_State* L, double n);

// More than one copy drawn through a material whose shaper is the engine's lands every
// copy on one spot (no engine shaper reads the instance index): said once per material,
// with the script's place and the function.
void warnIfCopiesShareOnePlace(lua_State* L, std::uint32_t count);

// Argument `index` as a count of instances: below 1 (or not a number) records nothing and
// gives false, as does a count that does not fit (warned about as above). A count above 1
// with an engine shaper on top is warned about as above.
bool luaInstanceCount(lua_State* L, int index, std::uint32_t& out);

}  // namespace qv
