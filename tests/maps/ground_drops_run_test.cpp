#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/engine_run.h"
#include "support/packed_game.h"

namespace {

// Ground whose underside turns inward, as a game builds it: three Tiled polygons (an island
// with a notch in its bottom, an arch of two depths, a T) made into a static body by
// addMapLayerShapes, and the island's outline again as a script's own SHAPE_POLYGON, which
// the engine cuts. Each is 20 pixels thick or less over the notch, the arch's hollow or
// beside the T's stem, and deep elsewhere. Balls of radius 6 are dropped in rounds, one
// speed a round, onto the deep stretches at up to the fast-body rule's limit for the
// ground's depth there (half the ball plus half the ground), and must each come to rest
// on the top, as on a rectangle that deep, and every contact the balls' BeginContact and
// PreSolve see pushes them up. Boxes thrown into the inner corners of a U (a Tiled polygon
// and a script's SHAPE_POLYGON, floor and walls 40 thick) at up to 24.5 pixels a step end
// on its floor: the floor and the wall each push. Before the contacts of an outline's pieces met a
// body as the outline, balls sank into the slab under the top and were pushed down through
// it and out under the ground.
constexpr const char* kGroundMap = R"({"orientation": "orthogonal", "width": 160, "height": 13, "tilewidth": 16,
  "tileheight": 16, "tilesets": [], "layers": [{"type": "objectgroup", "name": "ground", "objects": [
    {"id": 1, "name": "notched", "x": 0, "y": 0, "polygon": [{"x": 100, "y": 94}, {"x": 180, "y": 94},
      {"x": 180, "y": 60}, {"x": 220, "y": 60}, {"x": 220, "y": 94}, {"x": 300, "y": 94}, {"x": 300, "y": 40},
      {"x": 100, "y": 40}]},
    {"id": 2, "name": "arch", "x": 0, "y": 0, "polygon": [{"x": 400, "y": 140}, {"x": 500, "y": 140},
      {"x": 500, "y": 80}, {"x": 600, "y": 80}, {"x": 600, "y": 60}, {"x": 700, "y": 60}, {"x": 700, "y": 140},
      {"x": 800, "y": 140}, {"x": 800, "y": 40}, {"x": 400, "y": 40}]},
    {"id": 3, "name": "T", "x": 0, "y": 0, "polygon": [{"x": 1080, "y": 140}, {"x": 1120, "y": 140},
      {"x": 1120, "y": 60}, {"x": 1300, "y": 60}, {"x": 1300, "y": 40}, {"x": 900, "y": 40}, {"x": 900, "y": 60},
      {"x": 1080, "y": 60}]},
    {"id": 4, "name": "U", "x": 0, "y": 0, "polygon": [{"x": 1800, "y": 148}, {"x": 2080, "y": 148},
      {"x": 2080, "y": 8}, {"x": 2040, "y": 8}, {"x": 2040, "y": 108}, {"x": 1840, "y": 108}, {"x": 1840, "y": 8},
      {"x": 1800, "y": 8}]}]}]})";

constexpr const char* kDropScript = R"(--uses Map ground
-- The map is 208 pixels high: every top is at y 168.
local top = 168
-- Stretches of the top: what is under them, their ends and the speeds of the rounds.
local stretches = {
  {"map island, 54 deep", 110, 172, {16, 20, 24, 28, 32.5}},
  {"map island, 54 deep", 228, 290, {16, 20, 24, 28, 32.5}},
  {"map arch, 40 deep", 506, 594, {12, 16, 20, 25.5}},
  {"map T stem, 100 deep", 1086, 1114, {16, 24, 32, 40, 48, 55.5}},
  {"script island, 54 deep", 1510, 1572, {16, 20, 24, 28, 32.5}},
  {"script island, 54 deep", 1628, 1690, {16, 20, 24, 28, 32.5}},
}
local names = {"map island, 54 deep", "map arch, 40 deep", "map T stem, 100 deep", "script island, 54 deep"}
-- U shapes, floor and walls 40 thick, the floor's top at y 100: one in the map, one a
-- script's SHAPE_POLYGON. Boxes are thrown into their inner corners, one speed a round.
local us = {{"map U", 1800}, {"script U", 2200}}
local throwSpeeds = {8, 14, 20, 24.5}

-- The ground pushes a ball up, in the contacts the ball's own methods see too.
local downward = 0
local function noteNormal(ball, other, contact)
  if contact.normal.y <= 0 then downward = downward + 1 end
end

function Self:Setup()
  self.map = _GETRHCD("Map", "ground")
  self.polygon = makeBody({type = BODY_STATIC})
  addShapes(self.polygon, {{SHAPE_POLYGON, 1500, 114, 1580, 114, 1580, 148, 1620, 148, 1620, 114, 1700, 114,
                            1700, 168, 1500, 168}})
  attach(self, self.polygon)
  self.u = makeBody({type = BODY_STATIC})
  addShapes(self.u, {{SHAPE_POLYGON, 2200, 60, 2480, 60, 2480, 200, 2440, 200, 2440, 100, 2240, 100, 2240, 200,
                      2200, 200}, friction = 0.8})
  attach(self, self.u)
  self.round, self.steps, self.balls, self.held, self.dropped, self.boxes = 0, 0, {}, {}, {}, {}
end

function Self:drop()
  self.round = self.round + 1
  local any = false
  for _, stretch in ipairs(stretches) do
    local name, first, last, speeds = table.unpack(stretch)
    local speed = speeds[self.round]
    if speed then
      any = true
      for x = first, last, 14 do
        -- A different part of a step over the top for each ball, so that the last step
        -- before the top ends at every depth under it.
        local ball = makeBody({x = x, y = top + 6 + (x * 7.3) % speed,
                               BeginContact = noteNormal, PreSolve = noteNormal})
        addShapes(ball, {{SHAPE_CIRCLE, 6}})
        ball.vy = -speed
        attach(self, ball)
        table.insert(self.balls, {body = ball, name = name, x = x, speed = speed})
      end
    end
  end
  local speed = throwSpeeds[self.round]
  if speed then
    any = true
    for _, u in ipairs(us) do
      local name, left = table.unpack(u)
      for side = -1, 1, 2 do
        -- The inner corner, and the way into it: from straight down to nearly along the floor.
        local cornerX = side < 0 and left + 40 or left + 240
        for turn = 0.3, 1.2, 0.45 do
          for _, friction in ipairs({0, 0.8}) do
            local wx, wy = side * math.sin(turn), -math.cos(turn)
            local box = makeBody({x = cornerX - side * 7 - wx * (9 + speed / 2), y = 107 - wy * (9 + speed / 2)})
            addShapes(box, {{SHAPE_BOX, -6, -6, 6, 6}, friction = friction})
            box.vx, box.vy = wx * speed, wy * speed
            attach(self, box)
            table.insert(self.boxes, {body = box, name = name, left = left, speed = speed})
          end
        end
      end
    end
  end
  return any
end

function Self:measure()
  for _, ball in ipairs(self.balls) do
    self.dropped[ball.name] = (self.dropped[ball.name] or 0) + 1
    if math.abs(ball.body.y - (top + 6)) < 1.5 then
      self.held[ball.name] = (self.held[ball.name] or 0) + 1
    else
      print(string.format("Ground drops: at %d on the %s, %.1f pixels a step, the ball ends at y %.1f", ball.x,
                          ball.name, ball.speed, ball.body.y))
    end
    detach(self, ball.body)
  end
  self.balls = {}
  for _, box in ipairs(self.boxes) do
    self.dropped[box.name] = (self.dropped[box.name] or 0) + 1
    local x, y = box.body.x, box.body.y
    -- In the U, on its floor: neither in the floor or a wall nor through them.
    if x > box.left + 45 and x < box.left + 235 and y > 100 + 6 - 2.5 and y < 200 then
      self.held[box.name] = (self.held[box.name] or 0) + 1
    else
      print(string.format("Ground drops: a box thrown into a corner of the %s at %.1f pixels a step ends at %.1f, %.1f",
                          box.name, box.speed, x, y))
    end
    detach(self, box.body)
  end
  self.boxes = {}
end

function Self:Update()
  if not self.ground then
    if not areResourcesReady() then return end
    self.ground = makeBody({type = BODY_STATIC})
    addMapLayerShapes(self.ground, self.map, 0)
    attach(self, self.ground)
    return
  end
  self.steps = self.steps + 1
  if self.steps % 60 ~= 1 then return end
  self:measure()
  if not self:drop() then
    for _, name in ipairs({names[1], names[2], names[3], names[4], us[1][1], us[2][1]}) do
      print(string.format("Ground drops: %s: %d of %d held", name, self.held[name] or 0, self.dropped[name] or 0))
    end
    print(string.format("Ground drops: %d contacts pushed a ball down or sideways", downward))
    endGame()
  end
end
)";

// The drops run on the engine at `binary` (the tests' own when empty).
void expectFastBallsToRest(const std::filesystem::path& binary) {
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "GroundDrops";
  game.otherKinds = R"("Map": {"folder": "maps", "resources": [{"name": "ground", "source": "ground.tmj"}]})";
  game.sources = {{"ground.tmj", kGroundMap}};
  game.scripts = {{"main", kDropScript}};
  const qvtest::EngineResult result = qvtest::runEngine(qvtest::packedGameRun(folder, game), binary);
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // Five rounds of 5 balls on each of the two stretches of an island, four of 7 on the
  // arch, six of 3 on the stem.
  for (const char* line : {"Ground drops: map island, 54 deep: 50 of 50 held",
                           "Ground drops: map arch, 40 deep: 28 of 28 held",
                           "Ground drops: map T stem, 100 deep: 18 of 18 held",
                           "Ground drops: script island, 54 deep: 50 of 50 held",
                           "Ground drops: map U: 48 of 48 held", "Ground drops: script U: 48 of 48 held"})
    EXPECT_TRUE(result.hasLine(line)) << line << "\n" << result.output;
  EXPECT_TRUE(result.hasLine("Ground drops: 0 contacts pushed a ball down or sideways")) << result.output;
  EXPECT_FALSE(result.contains("WARNING")) << result.output;
}

TEST(GroundDropsRun, FastBallsRestOnConcaveGroundUpToTheRuleForItsDepth) { expectFastBallsToRest({}); }

// The same on the players' build (optimised, its own allocator), named by QV_PLAYER_ENGINE
// as the test command does; skipped without it.
TEST(GroundDropsRun, FastBallsRestOnConcaveGroundOnThePlayersBuildToo) {
  const char* player = std::getenv("QV_PLAYER_ENGINE");
  if (player == nullptr) GTEST_SKIP() << "QV_PLAYER_ENGINE is not set";
  expectFastBallsToRest(player);
}

}  // namespace
