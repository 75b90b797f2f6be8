/*
 * Checks the math functions that scripts get from registerMathGlobals by evaluating Lua text in an
 * engine state. Numeric cases go through LuaTestState::number, which returns -12345.678 when the
 * expression raises an error, so a broken call fails its comparison. Other checks are Lua asserts
 * passed to run, where an empty string means success. The fixture registers the functions before
 * each of its tests, while the last test builds its own state because it has to guard the global
 * table first.
 */
#include "script/math_globals.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lua_test_state.h"
#include "script/lua_math.h"

namespace {

// GoogleTest makes a new fixture for each test, so no test sees another's globals. The lua member
// is fully set up before SetUp registers into it.
class MathGlobals : public ::testing::Test {
 protected:
  void SetUp() override { qv::registerMathGlobals(lua.L); }
  qvtest::LuaTestState lua;
};

struct Case {
  std::string expression;
  double expected;
};

// Exact results: each formula is fixed, so nothing may drift by even one unit.
TEST_F(MathGlobals, ExactResults) {
  const double pi = 3.141592653589793;
  // Angles from getAngle run from 0 up to 2 pi, so (0, -1) gives 3 pi / 2. In clip(5, 4, 3) the
  // bounds cross and the lower one wins. clipExcludeTop(0, 3, 3) gives the largest double below 3.
  // The last case checks both components at once: 0.8 from select plus 10 * 0.6.
  const std::vector<Case> cases = {
      {"getAngle(0, 0)", 0},
      {"getAngle(5, 0)", 0},
      {"getAngle(-1, 0)", pi},
      {"getAngle(0, 2)", 1.5707963267948966},
      {"getAngle(0, -1)", 4.71238898038469},
      {"getAngle(1, -1)", 7 * pi / 4},
      {"getAngle('1', '1')", pi / 4},
      {"angleDifference(0, math.pi)", pi},
      {"normalizeSignedAngle(3 * math.pi / 2)", -pi / 2},
      {"normalizeUnsignedAngle(0)", pi},
      {"normalizeUnsignedAngle(math.pi / 2)", 3 * pi / 2},
      {"clip(0, 5, 3)", 3},
      {"clip(0, -1, 3)", 0},
      {"clip(0, 2, 3)", 2},
      {"clip(5, 4, 3)", 5},
      {"clipExcludeTop(0, 3, 3)", 2.9999999999999996},
      {"clipExcludeTop(0, 1, 3)", 1},
      {"clipExcludeTop(0, -1, 3)", 0},
      {"getDistance(3, 4)", 5},
      {"getDistance()", 0},
      {"getDistanceSqr(1, 2, 2)", 9},
      {"getDistanceSqr()", 0},
      {"pointLineDistance(0, 1, 0, 0, 0)", 1},
      {"pointLineDistance(3, 0, 0, 0, 0)", 0},
      {"select(2, normalizeVector(3, 4)) + 10 * normalizeVector(3, 4)", 0.8 + 6},
  };
  for (const Case& c : cases) EXPECT_EQ(lua.number(c.expression), c.expected) << c.expression;
}

TEST_F(MathGlobals, ApproximateResults) {
  // From 0.1 back across zero to -0.1 is the shorter way, hence -0.2. These inputs are rounded, so
  // a tolerance is needed.
  EXPECT_NEAR(lua.number("angleDifference(0.1, 2 * math.pi - 0.1)"), -0.2, 1e-12);
  EXPECT_NEAR(lua.number("pointLineDistance(1, 0, 0, 0, math.pi / 2)"), -1, 1e-12);
}

TEST_F(MathGlobals, NormalizeVectorDefaults) {
  // A zero vector yields the third and fourth arguments, or 1 and 0 by default. A length of 0.001
  // is already normalised. The ".0" in the text shows that the results are floats even for integer
  // defaults.
  EXPECT_EQ(lua.run("local function pair(...) return table.concat({...}, ',') end\n"
                    "assert(pair(normalizeVector(0, 0)) == '1.0,0.0')\n"
                    "assert(pair(normalizeVector(0, 0, 5)) == '5.0,0.0')\n"
                    "assert(pair(normalizeVector(0, 0, 5, 6)) == '5.0,6.0')\n"
                    "assert(pair(normalizeVector(0.0005, 0)) == '1.0,0.0')\n"
                    "assert(pair(normalizeVector(0, 0.001)) == '0.0,1.0')\n"
                    "assert(pair(normalizeVector(0, -0.002)) == '0.0,-1.0')"),
            "");
}

TEST_F(MathGlobals, PointIsInBoxTruncatesToIntegers) {
  struct BoxCase {
    std::string arguments;
    bool inside;
  };
  // Edges count as inside: 2.9 becomes 2 and -0.5 becomes 0, while 3 and -1 fall outside.
  const std::vector<BoxCase> cases = {
      {"2.9, 0, 0, 0, 2, 2", true},   {"-0.5, 0, 0, 0, 2, 2", true},
      {"3, 1, 0, 0, 2, 2", false},    {"1, 1, 2, 2, 0, 0", true},  // corners in any order
      {"2, 2, 0, 0, 2, 2", true},     {"-1, 0, 0, 0, 2, 2", false},
      {"0/0, 0, 0, 0, 2, 2", true},   // NaN counts as 0
      {"1e300, 0, 0, 0, 1e301, 2", true},  // huge values clamp to the same limit
      {"-math.huge, 0, 0, 0, 2, 2", false},
  };
  for (const BoxCase& c : cases) {
    EXPECT_EQ(lua.run("assert(pointIsInBox(" + c.arguments + ") == " + (c.inside ? "true" : "false") + ")"), "")
        << c.arguments;
  }
}

TEST_F(MathGlobals, NextPowerOf2) {
  // The results follow unsigned 32-bit wrapping: -1 becomes 2^32 - 1 and is capped at 2^31, and
  // 2^32 + 5 becomes 5, giving 8. NaN, infinity and a table give 1.
  const std::vector<Case> cases = {
      {"nextPowerOf2(0)", 1},          {"nextPowerOf2(0.5)", 1},
      {"nextPowerOf2(1)", 1},          {"nextPowerOf2(3)", 4},
      {"nextPowerOf2(1024)", 1024},    {"nextPowerOf2(1025)", 2048},
      {"nextPowerOf2(2^31)", 2147483648.0}, {"nextPowerOf2(2^31 + 1)", 2147483648.0},
      {"nextPowerOf2(-1)", 2147483648.0},   {"nextPowerOf2(2^32)", 1},
      {"nextPowerOf2(2^32 + 5)", 8},   {"nextPowerOf2(0/0)", 1},
      {"nextPowerOf2(math.huge)", 1},  {"nextPowerOf2(-1e300)", 1},
      {"nextPowerOf2('7')", 8},        {"nextPowerOf2({})", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(lua.number(c.expression), c.expected) << c.expression;
}

TEST_F(MathGlobals, RoundGoesHalfUp) {
  // 0.49999999999999994 guards against plain floor(x + 0.5), where the sum rounds up to 1. The 0.5
  // added to 2^53 is lost in rounding, so 2^53 itself is expected.
  const std::vector<Case> cases = {
      {"math.round(2.5)", 3},   {"math.round(-2.5)", -2},
      {"math.round(0.49999999999999994)", 0},
      {"math.round(-0.5)", 0},  {"math.round(1.4)", 1},
      {"math.round(-1.6)", -2}, {"math.round(2^53)", 9007199254740992.0 + 0.5},
      {"math.round(4503599627370495.5)", 4503599627370496.0},
  };
  for (const Case& c : cases) EXPECT_EQ(lua.number(c.expression), c.expected) << c.expression;
  EXPECT_EQ(lua.run("assert(rawget(math, 'round') and math.floor and round == nil)"), "");
  EXPECT_EQ(lua_gettop(lua.L), 0);
}

TEST(MathRegistration, NeverRaisesIntoTheEngine) {
  qvtest::LuaTestState lua;
  // A global table that refuses new globals: registration fails with a warning and the
  // start-up goes on instead of reaching Lua's panic handler.
  ASSERT_EQ(lua.run("setmetatable(_G, {__newindex = function(_, k) error('no new global ' .. k, 0) end})"), "");
  lua.clearLog();
  qv::registerMathGlobals(lua.L);
  // A single warning means that registration stops at the first refused global.
  EXPECT_EQ(lua.log(), "WARNING: no new global getAngle\n");
  EXPECT_EQ(lua_gettop(lua.L), 0);
  EXPECT_EQ(lua.run("assert(getAngle == nil and math.round ~= nil)"), "");
}

}  // namespace
