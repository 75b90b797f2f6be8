// What the reference's rows say a call does, checked in one run of a game: the kinds of
// the numbers the input functions give, the collector's replacement, the spin motor, ray
// order, a body left without shapes, a fast body and a thin wall, wrapped text, and what
// a Script's chunk gives other scripts. Each check prints "effect NAME ok" or
// "effect NAME FAIL why"; the test wants every name.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "support/engine_run.h"
#include "support/packed_game.h"

namespace {

// A Script written as a module, and one that reaches for require halfway.
constexpr const char* kModule = R"(function Self.kept() return "kept" end
local M = {}
function M.twice(x) return 2 * x end
return M
)";
constexpr const char* kNeedsRequire = R"(function Self.before() return "before" end
local json = require("json")
function Self.after() return "after" end
)";

constexpr const char* kScript = R"(--uses Font Sans
--uses Script module
--uses Script needs
local function check(name, ok, why)
  print("effect " .. name .. (ok and " ok" or " FAIL " .. tostring(why)))
end

-- The built-in sources (the keyboard among them) come from the main thread after the game
-- thread has started, so a busy machine can run the first steps without them: the input
-- rows wait for the keyboard to arrive.
local function checkInput()
  local keyboard
  for _, id in ipairs(getInputSources()) do
    if getInputSourceType(id) == INPUT_KEYBOARD then keyboard = id end
  end
  if not keyboard then return false end
  -- Whole numbers of the input API are floats; source ids are integers.
  local players = getNumActivePlayers()
  check("players float", math.type(players) == "float" and players >= 1, math.type(players) .. " " .. players)
  check("source type float", math.type(getInputSourceType(keyboard)) == "float"
        and math.type(getInputSourceNumPorts(keyboard)) == "float" and math.type(keyboard) == "integer", keyboard)
  check("players shown", string.format("Players: %d", players) == "Players: " .. math.tointeger(players),
        string.format("%d", players))
  return true
end

function Self:Setup()
  check("collectgarbage count", select("#", collectgarbage("count")) == 0, collectgarbage("count"))

  -- A Map no --uses line lists never loads: the engine says so once, at the first call.
  for _ = 1, 2 do
    local level = makeMapBlob(_GETRHCD("Map", "cave"))
    check("unlisted map empty", next(level) == nil and areResourcesReady(), next(level))
  end

  -- What a Script's chunk returns is dropped; a chunk that fails keeps what it defined.
  local module = makeScriptBlob(_GETRHCD("Script", "module"))
  check("module return dropped", module.kept and module.kept() == "kept" and module.twice == nil, module.twice)
  local needs = makeScriptBlob(_GETRHCD("Script", "needs"))
  check("require stops the chunk", needs.before and needs.before() == "before" and needs.after == nil, needs.after)

  -- Wrapping: the height stays the first line's, the bottom goes down a line per line.
  local font = _GETRHCD("Font", "Sans")
  local first = makeText(font, "Hello", {size = 16})
  local words = makeText(font, "Hello world again and again", {size = 16})
  local oneLineBottom = words.bottom
  wrapText(words, 1)  -- narrower than any word: each word on a line of its own
  check("wrapped height", words.height == first.height, words.height .. " " .. first.height)
  check("wrapped bottom", words.bottom < oneLineBottom - 4 * 15, words.bottom .. " " .. oneLineBottom)
  check("wrapped at spaces", words.str == "Hello\nworld\nagain\nand\nagain", words.str)
  local joined = makeText(font, "日本語の文章には空白がありません", {size = 16})
  local width, bottom = joined.width, joined.bottom
  wrapText(joined, 20)
  check("no spaces no wrap", joined.width == width and joined.bottom == bottom and not joined.str:find("\n"),
        joined.width .. " " .. width)
  local av, a, v = makeText(font, "AV", {size = 32}), makeText(font, "A", {size = 32}), makeText(font, "V", {size = 32})
  check("kerned from kern", av.width < a.width + v.width - 1, av.width .. " " .. a.width + v.width)

  -- The spin motor: bodyA.spin - bodyB.spin is driven to the offset; maxForce limits it.
  local function wheel(x)
    local body = makeBody({x = x, y = 100})
    addShapes(body, {SHAPE_CIRCLE, 8})
    local post = makeBody({type = BODY_STATIC, x = x, y = 100})
    attach(self, body)
    attach(self, post)
    return body, post
  end
  self.driven, self.post = wheel(40)
  self.motor = linkBodySpin(self.driven, self.post, LINK_OFFSET, {offset = 0.05})
  self.reversed, self.post2 = wheel(80)
  linkBodySpin(self.post2, self.reversed, LINK_OFFSET, {offset = 0.05})
  self.limited, self.post3 = wheel(120)
  linkBodySpin(self.limited, self.post3, LINK_OFFSET, {offset = 0.05, maxForce = 10})
  check("motor maxForce at start", self.motor.maxForce == math.huge, self.motor.maxForce)

  -- Three boxes on a line, made farthest first.
  for _, x in ipairs({300, 200, 100}) do
    local box = makeBody({type = BODY_STATIC})
    addShapes(box, {SHAPE_BOX, x, 10, x + 10, 20})[1].at = x
    attach(self, box)
  end

  -- A body that loses its only shape, falling at the default gravity.
  self.lone = makeBody({x = 20, y = 150, vx = 0.5})
  self.loneShape = addShapes(self.lone, {SHAPE_CIRCLE, 4})[1]
  attach(self, self.lone)

  -- A thin wall: a ball at 40 pixels per step passes it, one at 1 pixel per step stops.
  local wall = makeBody({type = BODY_STATIC})
  addShapes(wall, {SHAPE_EDGE, 200, 100, 200, 200})
  attach(self, wall)
  self.fast = makeBody({x = 100, y = 150, vx = 40})
  addShapes(self.fast, {SHAPE_CIRCLE, 2})
  attach(self, self.fast)
  self.slow = makeBody({x = 185, y = 160, vx = 1})
  addShapes(self.slow, {SHAPE_CIRCLE, 2})
  attach(self, self.slow)
  self.steps = 0
end

function Self:Update()
  self.steps = self.steps + 1
  local n = self.steps
  self.inputChecked = self.inputChecked or checkInput()
  if n == 3 then
    local order = {}
    raycast({0, 15}, {320, 15}, 1, FILTER_ALL, function(_, hit) order[#order + 1] = hit.shape.at end)
    check("thick ray nearest first", table.concat(order, " ") == "100 200 300", table.concat(order, " "))
    local firstHit
    raycast({0, 15}, {320, 15}, 1, FILTER_ALL, function(_, hit) firstHit = hit.shape.at return false end)
    check("thick ray stopped at the nearest", firstHit == 100, firstHit)
    local thin = {}
    raycast({0, 15}, {320, 15}, 0, FILTER_ALL, function(_, hit) thin[hit.shape.at] = true end)
    check("thin ray hits all", thin[100] and thin[200] and thin[300], "")
    self.loneMass = self.lone.mass
    destroyShape(self.loneShape)
  elseif n == 5 then
    self.loneFrom = {x = self.lone.x, y = self.lone.y, vy = self.lone.vy}
  elseif n == 10 then
    local l = self.limited.spin
    check("motor maxForce limits", l > 0.001 and l < 0.03, l)
  elseif n == 12 then
    local tip = self.driven:ToWorld({8, 0})
    check("motor turns bodyA counter-clockwise", tip.y > self.driven.y + 1, tip.y - self.driven.y)
  elseif n == 45 then
    check("motor maxForce reaches its rate", math.abs(self.limited.spin - 0.05) < 1e-3, self.limited.spin)
    check("motor drives a minus b", math.abs(self.driven.spin - 0.05) < 1e-6, self.driven.spin)
    check("motor reversed", math.abs(self.reversed.spin + 0.05) < 1e-6, self.reversed.spin)
    local from, lone = self.loneFrom, self.lone
    check("shapeless body massless", self.loneMass > 0 and lone.mass == 0, lone.mass)
    check("shapeless body drifts", lone.vy == from.vy and from.vy < 0 and math.abs(lone.x - (from.x + 40 * 0.5)) < 1e-6
          and math.abs(lone.y - (from.y + 40 * from.vy)) < 1e-6, lone.x .. " " .. lone.y .. " " .. lone.vy)
    check("fast body passes a thin wall", self.fast.x > 300, self.fast.x)
    check("slow body stops at the wall", self.slow.x < 200, self.slow.x)
  end
  if n >= 45 and self.inputChecked then
    print("effects done")
    endGame()
  elseif n == 3600 then
    print("effects done without a keyboard source")
    endGame()
  end
end
)";

// A check in the script only prints its verdict, so a failed one shows in the output and not in
// the exit code. The output is read first for the lines that must be there, then for the verdicts.
TEST(ReferenceEffectsRun, TheRowsDoWhatTheySay) {
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "Effects";
  // The script's --uses lines and _GETRHCD calls ask for module and needs by these names, and the
  // expected warnings carry [needs] and [main], so renaming one means changing those too.
  game.scripts = {{"main", kScript}, {"module", kModule}, {"needs", kNeedsRequire}};
  // The test needs DejaVu Sans installed at this path. The kerning check rests on its AV being
  // more than 1 pixel narrower than A and V apart.
  game.otherKinds =
      R"("Font": {"resources": [{"name": "Sans", "source": "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"}]})";
  const qvtest::EngineResult result = qvtest::runEngine(qvtest::packedGameRun(folder, game));
  ASSERT_FALSE(result.timedOut) << result.output;
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // Printed from step 45 on, after that step's checks, once a keyboard source was seen. Without
  // one the script goes on to step 3600 and prints a longer line instead.
  ASSERT_TRUE(result.hasLine("effects done")) << result.output;
  EXPECT_TRUE(result.hasLine("WARNING: [needs]:2: attempt to call a nil value (global 'require')")) << result.output;
  // Setup asks for the map twice in a loop, so the count of exactly 1 below shows that the second
  // call stays silent.
  const std::string unlisted = "WARNING: [main]:32: _GETRHCD: the Map 'cave' never loads: no --uses Map cave line of a loaded "
                               "script lists it, and no handle holds it";
  EXPECT_TRUE(result.hasLine(unlisted)) << result.output;
  EXPECT_EQ(std::count(result.lines.begin(), result.lines.end(), unlisted), 1) << result.output;

  // Holds every name the script gives to check. The motor ones follow from a - b = 0.05 with a
  // post that does not turn: as bodyA the wheel ends at 0.05, as bodyB at -0.05. With maxForce 10
  // it must still be under 0.03 at step 10 and reach 0.05 by step 45. The boxes are made at 300,
  // 200, 100, so the order 100 200 300 comes from distance and not from creation.
  const std::set<std::string> wanted = {"players float", "source type float", "players shown", "collectgarbage count",
                                        "unlisted map empty", "module return dropped", "require stops the chunk",
                                        "wrapped height", "wrapped bottom", "wrapped at spaces", "no spaces no wrap",
                                        "kerned from kern", "motor maxForce at start", "thick ray nearest first",
                                        "thick ray stopped at the nearest", "thin ray hits all", "motor maxForce limits",
                                        "motor maxForce reaches its rate",
                                        "motor turns bodyA counter-clockwise", "motor drives a minus b",
                                        "motor reversed", "shapeless body massless", "shapeless body drifts",
                                        "fast body passes a thin wall", "slow body stops at the wall"};
  // The unlisted map's verdict is printed twice and counts once here, but each of its lines is
  // still judged on its own.
  std::set<std::string> seen;
  for (const std::string& line : result.lines) {
    // The space keeps out the closing line "effects done", which is no verdict.
    if (line.rfind("effect ", 0) != 0) continue;
    const size_t ok = line.rfind(" ok");
    // In "effect players float ok" the match is at 20 and the length is 23; an " ok" further
    // inside a failure's reason does not pass. npos is ruled out first, as adding 3 to it wraps
    // round to 2.
    const bool passed = ok != std::string::npos && ok + 3 == line.size();
    EXPECT_TRUE(passed) << line;
    // Failed names are recorded too, so that they are not also reported as not checked. The name
    // lies between the 7 characters of "effect " and the verdict: 20 - 7 = 13 characters give
    // "players float". With neither ending, end is npos and substr takes the rest of the line.
    const size_t end = passed ? ok : line.find(" FAIL");
    seen.insert(line.substr(7, end - 7));
  }
  // Catches a check that never ran, which prints nothing and so fails nowhere above. An unknown
  // name is not reported: a check added to the script has to be added to wanted too.
  for (const std::string& name : wanted) EXPECT_TRUE(seen.contains(name)) << "not checked: " << name;
}

}  // namespace
