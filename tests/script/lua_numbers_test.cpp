/*
 * Checks three ways of turning a Lua double into an integer, which differ only in what happens
 * outside the target type's range. luaToInteger clamps to the nearest limit and gives 0 for NaN,
 * luaToIntegerOr returns the caller's fallback, and luaToWrapped keeps the low bits. All three
 * drop the fraction toward zero first, so range is judged on the truncated value.
 */
#include "script/lua_numbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(LuaNumbers, TruncatesAndClampsToInt32) {
  struct Case {
    double value;
    int32_t expected;
  };
  const Case cases[] = {
      {0.0, 0},           {-0.0, 0},           {2.9, 2},
      {-2.9, -2},         {-0.5, 0},           {2147483647.0, INT32_MAX},
      {2147483647.9, INT32_MAX}, {2147483648.0, INT32_MAX}, {-2147483648.0, INT32_MIN},
      {-2147483648.9, INT32_MIN}, {-2147483649.0, INT32_MIN}, {1e300, INT32_MAX},
      {-1e300, INT32_MIN}, {kInf, INT32_MAX},  {-kInf, INT32_MIN},
      {kNaN, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(qv::luaToInteger<int32_t>(c.value), c.expected) << c.value;
}

// INT64_MAX has no exact double: converted, it rounds up to 2^63, so a plain "greater than" test
// against it would let 2^63 through to an undefined cast.
TEST(LuaNumbers, Int64LimitsAreExactAtPowersOfTwo) {
  EXPECT_EQ(qv::luaToInteger<int64_t>(9223372036854775808.0), INT64_MAX);  // 2^63
  EXPECT_EQ(qv::luaToInteger<int64_t>(-9223372036854775808.0), INT64_MIN);
  // Doubles just under 2^63 are 1024 apart, so this is the largest one that still fits.
  EXPECT_EQ(qv::luaToInteger<int64_t>(9223372036854774784.0), 9223372036854774784);  // below 2^63
  EXPECT_EQ(qv::luaToInteger<int64_t>(kNaN), 0);
  EXPECT_EQ(qv::luaToInteger<int64_t>(-kInf), INT64_MIN);
}

TEST(LuaNumbers, UnsignedClampsNegativesToZero) {
  EXPECT_EQ(qv::luaToInteger<uint32_t>(-1.0), 0u);
  EXPECT_EQ(qv::luaToInteger<uint32_t>(-0.9), 0u);
  EXPECT_EQ(qv::luaToInteger<uint32_t>(4294967295.5), UINT32_MAX);
  EXPECT_EQ(qv::luaToInteger<uint32_t>(4294967296.0), UINT32_MAX);
  EXPECT_EQ(qv::luaToInteger<uint64_t>(1e30), UINT64_MAX);
  EXPECT_EQ(qv::luaToInteger<size_t>(kNaN), 0u);
}

TEST(LuaNumbers, FixedValueOutsideTheRange) {
  constexpr int64_t low = INT64_MIN;
  EXPECT_EQ(qv::luaToIntegerOr<int64_t>(kNaN, low), low);
  EXPECT_EQ(qv::luaToIntegerOr<int64_t>(1e19, low), low);
  EXPECT_EQ(qv::luaToIntegerOr<int64_t>(-kInf, low), low);
  // The fallback is 7 here because low equals INT64_MIN and could not show which path was taken.
  EXPECT_EQ(qv::luaToIntegerOr<int64_t>(-9223372036854775808.0, 7), INT64_MIN);  // in range
  EXPECT_EQ(qv::luaToIntegerOr<int32_t>(-2147483648.5, 7), INT32_MIN);  // truncates into range
  EXPECT_EQ(qv::luaToIntegerOr<int32_t>(-2147483649.0, 7), 7);
  EXPECT_EQ(qv::luaToIntegerOr<int64_t>(-3.7, low), -3);
}

TEST(LuaNumbers, LowBitsWrapAsModularArithmetic) {
  struct Case {
    double value;
    uint32_t low32;
    uint8_t low8;
  };
  // -256 becomes 2^32 - 256, whose low byte is 0; 1e300 is a multiple of 2^32, so its low bits are
  // all 0.
  const Case cases[] = {
      {0.0, 0, 0},         {5.9, 5, 5},          {-1.0, UINT32_MAX, 255}, {-0.9, 0, 0},
      {256.0, 256, 0},     {257.5, 257, 1},      {-256.0, 4294967040u, 0}, {4294967296.0 + 5, 5, 5},
      {1e300, 0, 0},       {-4294967297.0, UINT32_MAX, 255},   {kInf, 0, 0}, {-kInf, 0, 0},
      {kNaN, 0, 0},        {9007199254740993.0, 0, 0},  // 2^53 + 1 rounds to 2^53 as a double
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qv::luaToWrapped<uint32_t>(c.value), c.low32) << c.value;
    EXPECT_EQ(qv::luaToWrapped<uint8_t>(c.value), c.low8) << c.value;
  }
  EXPECT_EQ(qv::luaToWrapped<int32_t>(4294967295.0), -1);
}

}  // namespace
