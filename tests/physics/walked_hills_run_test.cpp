#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "support/engine_run.h"
#include "support/packed_game.h"

namespace {

// Hills a script makes as one SHAPE_POLYGON each, walked as a player is: rolling hills of
// points 40 pixels apart, hills of points 8 apart (where cutting into triangles leaves
// slivers under the top), and random hills of the seed (QV_SEED_COUNT strips of them, 2 by
// default), each on its own static body in a band of its own. On each, 12 x 12 boxes with
// friction 0.8 and none are driven at 2, 4 and 6 pixels a step both ways, all at once (the
// walkers never meet each other), by a force that brings them to the wanted speed at the
// next step. Each must reach the far end and never be thrown off: its lowest corner never
// far over the top.
constexpr const char* kWalkScript = R"(local seed = SEED
math.randomseed(seed)
local hills = {}

-- A hill strip at the foot of band k, its top as {x, y} from left to right, from x 0.
local function addHills(name, top)
  local k = #hills
  local base = k * 200
  local width = top[#top][1]
  local description = {SHAPE_POLYGON, 0, base, width, base}
  for i = #top, 1, -1 do
    table.insert(description, top[i][1])
    table.insert(description, base + top[i][2])
  end
  table.insert(hills, {name = name, base = base, width = width, top = top, description = description})
end

local function rounded(y) return math.floor(y * 8 + 0.5) / 8 end
local rolling, long = {}, {}
for x = 0, 640, 40 do table.insert(rolling, {x, rounded(60 + 20 * math.sin(x / 80))}) end
for x = 0, 640, 8 do table.insert(long, {x, rounded(60 + 25 * math.sin(x / 130) + 6 * math.sin(x / 37))}) end
addHills("rolling hills", rolling)
addHills("hills of many points", long)
-- Random hills: slopes a walker climbs and goes over at 6 pixels a step, points 6 to 90
-- pixels apart on every other strip, 4 to 16 on the rest, as a hill drawn by hand or traced.
for r = 1, COUNT do
  local top, x, y, slope = {}, 0, 60, 0
  local closest, furthest = r % 2 == 1 and 6 or 4, r % 2 == 1 and 90 or 16
  while x < 640 do
    table.insert(top, {x, rounded(y)})
    local next = math.min(640 - x, closest + math.random() * (furthest - closest))
    -- The slope turns by at most 0.12 over 50 pixels, as in a hill a walker stays on.
    slope = math.max(-0.35, math.min(0.35, slope + (math.random() - 0.5) * 0.24 * math.min(1, next / 50)))
    if y + slope * next < 20 or y + slope * next > 110 then slope = -slope / 2 end
    x, y = x + next, y + slope * next
  end
  table.insert(top, {640, rounded(y)})
  addHills(string.format("random hills %d of seed %d", r, seed), top)
end

-- The top of a hill strip at x.
local function topAt(hill, x)
  local top = hill.top
  for i = 1, #top - 1 do
    local a, b = top[i], top[i + 1]
    if x <= b[1] then return hill.base + a[2] + (x - a[1]) * (b[2] - a[2]) / (b[1] - a[1]) end
  end
  return hill.base + top[#top][2]
end

local walkers, steps = {}, 0

function Self:Setup()
  for _, hill in ipairs(hills) do
    local ground = makeBody({type = BODY_STATIC})
    addShapes(ground, {hill.description})
    attach(self, ground)
    for _, friction in ipairs({0.8, 0}) do
      for _, speed in ipairs({2, 4, 6}) do
        for way = -1, 1, 2 do
          local from = way > 0 and 8 or hill.width - 8
          local box = makeBody({x = from, y = topAt(hill, from) + 6.05})
          for _, shape in ipairs(addShapes(box, {{SHAPE_BOX, -6, -6, 6, 6}, friction = friction})) do
            shape.collideName = "walkers"
          end
          attach(self, box)
          table.insert(walkers, {body = box, hill = hill, friction = friction, speed = speed, way = way,
                                 from = from, to = hill.width - from, highest = 0})
        end
      end
    end
  end
end

function Self:Update()
  steps = steps + 1
  -- The walkers settle on the top first.
  if steps <= 20 then return end
  local walking = 0
  for _, w in ipairs(walkers) do
    if not w.done then
      local body = w.body
      if (body.x - w.to) * w.way >= -0.5 then
        w.done = "crossed"
      elseif steps > 20 + (w.hill.width - 16) / w.speed * 2 + 60 then
        w.done = "stopped"
      else
        walking = walking + 1
        applyForceToCenter(body, {(w.way * w.speed - body.vx) * body.mass, 0})
        -- How far its lowest corner is over the top under it.
        local over = math.huge
        for _, dx in ipairs({-6, 6}) do
          local c, s = math.cos(body.angle), math.sin(body.angle)
          for _, dy in ipairs({-6, 6}) do
            local x, y = body.x + dx * c - dy * s, body.y + dx * s + dy * c
            over = math.min(over, y - topAt(w.hill, math.max(0, math.min(w.hill.width, x))))
          end
        end
        w.highest = math.max(w.highest, over)
      end
    end
  end
  if walking > 0 then return end
  local crossed = 0
  for _, w in ipairs(walkers) do
    if w.done == "crossed" and w.highest < 32 then
      crossed = crossed + 1
    else
      print(string.format("Walked hills: on the %s, friction %.1f, %d px a step %s: %s at x %.1f, %.1f over the top at most",
                          w.hill.name, w.friction, w.speed, w.way > 0 and "right" or "left", w.done, w.body.x, w.highest))
    end
  end
  print(string.format("Walked hills: %d of %d walkers crossed", crossed, #walkers))
  endGame()
end
)";

// The seed of the random hills: QV_SEED replays a run's.
unsigned seed() {
  const char* given = std::getenv("QV_SEED");
  return given ? unsigned(std::strtoul(given, nullptr, 10)) : 98u;
}

TEST(WalkedHillsRun, WalkersCrossHillsMadeAsOneScriptPolygonBothWaysAtEverySpeed) {
  std::string script = kWalkScript;
  const std::string seedText = std::to_string(seed());
  script.replace(script.find("SEED"), 4, seedText);
  const char* count = std::getenv("QV_SEED_COUNT");
  const int strips = count ? std::max(1, std::atoi(count)) : 2;
  script.replace(script.find("COUNT"), 5, std::to_string(strips));
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "WalkedHills";
  game.scripts = {{"main", script}};
  const qvtest::EngineResult result = qvtest::runEngine(qvtest::packedGameRun(folder, game));
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_TRUE(result.hasLine("Walked hills: " + std::to_string(12 * (2 + strips)) + " of " + std::to_string(12 * (2 + strips)) + " walkers crossed"))
      << "seed " << seedText << " (QV_SEED=" << seedText << " replays it)\n"
      << result.output;
  EXPECT_FALSE(result.contains("WARNING")) << result.output;
}

}  // namespace
