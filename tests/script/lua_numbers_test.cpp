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

TEST(LuaNumbers, Int64LimitsAreExactAtPowersOfTwo) {
  EXPECT_EQ(qv::luaToInteger<int64_t>(9223372036854775808.0), INT64_MAX);  // 2^63
  EXPECT_EQ(qv::luaToInteger<int64_t>(-9223372036854775808.0), INT64_MIN);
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
  EXPECT_EQ(qv::luaToIntegerOr<int64_t>(-9223372036854775808.0, 7), INT64_MIN);  // in range
  EXPECT_EQ(qv::luaToIntegerOr<int32_t>(-2147483648.5, 7), INT32_MIN);  // truncates into range
  EXPECT_EQ(qv::luaToIntegerOr<int32_t>(-2147483649.0, 7), 7);
  EXPECT_EQ(qv::luaToIntegerOr<int64_t>(-3.7, low), -3);
}

}  // namespace
