#pragma once
// The one road from a Lua number (a double) to a native integer.
//
// A C++ cast of NaN, an infinity or a value outside the target's range is undefined
// behaviour, and scripts hand the engine such values freely (0/0, math.huge, 1e300 as a
// count). Every index, count and size that the engine truncates goes through here.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>

namespace qv {

// Any integer type but bool, whose "range" is no count at all.
template <class T>
concept LuaIntegerTarget = std::integral<T> && !std::same_as<T, bool>;

namespace lua_numbers_detail {
// The type's limits as doubles: the lowest value exactly, and one past the highest
// (2^digits), which is exact too while the highest itself may not be.
template <LuaIntegerTarget T>
inline constexpr double lowest = static_cast<double>(std::numeric_limits<T>::min());
template <LuaIntegerTarget T>
inline constexpr double pastHighest =
    static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
}  // namespace lua_numbers_detail

// Truncates towards zero. NaN gives 0; values beyond the type's range, infinities
// included, give the nearest limit of the type.
template <LuaIntegerTarget T>
inline T luaToInteger(double value) noexcept {
  if (std::isnan(value)) return 0;
  const double whole = std::trunc(value);
  if (whole >= lua_numbers_detail::pastHighest<T>) return std::numeric_limits<T>::max();
  if (whole < lua_numbers_detail::lowest<T>) return std::numeric_limits<T>::min();
  return static_cast<T>(whole);
}

// The same truncation where NaN and every value outside the range give `outside`
// instead: for the few functions whose documented results for such input are one fixed
// value rather than the nearest limit.
template <LuaIntegerTarget T>
inline T luaToIntegerOr(double value, T outside) noexcept {
  if (std::isnan(value)) return outside;
  const double whole = std::trunc(value);
  if (whole >= lua_numbers_detail::pastHighest<T> || whole < lua_numbers_detail::lowest<T>)
    return outside;
  return static_cast<T>(whole);
}

}  // namespace qv

namespace qv {

// The low bits of the truncated value, as the hardware's modular arithmetic would keep
// them: -1 gives the type's highest value, 2^32 + 5 gives 5 for 32 bits. NaN and the
// infinities give 0. For types of at most 32 bits, whose modulus a double holds exactly.
template <LuaIntegerTarget T>
  requires(sizeof(T) <= 4)
inline T luaToWrapped(double value) noexcept {
  if (!std::isfinite(value)) return 0;
  constexpr double modulus = static_cast<double>(uint64_t{1} << (8 * sizeof(T)));
  double low = std::fmod(std::trunc(value), modulus);  // exact, with the sign of value
  if (low < 0) low += modulus;
  return static_cast<T>(static_cast<uint64_t>(low));
}

}  // namespace qv
