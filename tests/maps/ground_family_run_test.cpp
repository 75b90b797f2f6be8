// Ground of the kinds level designers draw, made and met as a game makes and meets it: a
// script in an engine run builds random ground (islands with straight, slanted and toothed
// undersides, U shapes, hills and valleys, arches, floors of several flush objects) as
// SHAPE_POLYGONs, throws balls and boxes at it, with and without friction, at random
// speeds and angles up to the fast-body rule's limit for its thinnest part, and drives a
// box over its tops both ways as physics.md says a player is driven. Beside them, two long
// concave ramps drawn in Tiled take rows of fast balls. Every case has its own seed; set
// QV_SEED to run that case alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/engine_run.h"
#include "support/ground_kinds.h"
#include "support/packed_game.h"

namespace {

// Random ground drawn in Tiled: the ground of kGroundMakers for each seed, laid along the
// map from x 70000, 2500 apart, as polygons of the map's one layer; and the same ground as
// a table of the script's, for its checks (engine coordinates, y up).
struct MapGround {
  // JSON objects for the layer's object list. Each is written with a leading ", " because
  // groundMap appends them straight after the two fixed ramps, so an empty string still leaves
  // valid JSON.
  std::string objects;
  // The Lua literal that takes the place of @MAPCASES@. It holds the points of `objects` before
  // their y is flipped. The script aims its throws and tests for sunk bodies with this copy while
  // the engine collides with the other, so both must describe the same ground.
  std::string table;
  // The right end of the last ground in map pixels, counted from x 0 and not from that ground's
  // own left end; groundMap sizes the map from it.
  double width;
};

// std::to_string writes a double in fixed notation with six decimals and no exponent, so the same
// text is a valid number in both JSON and Lua: 70000 becomes 70000.000000.
std::string number(double value) { return std::to_string(value); }

// The seed alone decides a ground's shape; the index only sets its id and its place. Seed 9803
// lies at x 77500 in a run that starts from 9800 and at x 70000 when it is drawn alone, with the
// same outline.
MapGround mapGround(uint64_t firstSeed, int count) {
  // The table's opening brace is written here and its closing one after the loop, so a count of 0
  // gives the valid empty table {}.
  MapGround made{"", "{", 0};
  for (int i = 0; i < count; ++i) {
    const uint64_t seed = firstSeed + uint64_t(i);
    // A fresh generator for each seed keeps the draws of one ground from shifting those of the
    // next, which is what lets one case be drawn again without the cases before it.
    qvtest::Random random(seed);
    // Consecutive seeds take the four makers in turn, so the 12 seeds of a full run draw three
    // grounds from each.
    const qvtest::Ground ground = qvtest::kGroundMakers[seed % 4](random);
    // The script's own grounds start at x 6000 and are also 2500 apart. The last of 25 starts at
    // 66000 and its kinds are at most 1600 wide, so they end before 70000 and do not overlap the
    // map's.
    const double left = 70000 + i * 2500;
    // Both stay relative to the ground's left end, as the walked stretch must be: the script adds
    // `left` to it itself. They start from 0, so the outline is expected to extend right and up
    // from its origin.
    double right = 0, top = 0;
    std::string polygon, outline;
    for (const cpVect& p : ground.outline) {
      // Tiled's y runs down from the top of the map, and 416 is the map's 26 rows of 16 pixels: a
      // point 100 up in the engine is written as y 316. A change of the map's height has to be
      // made here as well.
      polygon += R"({"x": )" + number(left + p.x) + R"(, "y": )" + number(416 - p.y) + "},";
      // The points keep the maker's order with y up. The script's throwsAt takes (uy, -ux) as an
      // edge's outward side, which holds only for a counter-clockwise outline: a bottom edge
      // running right, (1, 0), gives (0, -1), down and out of the ground.
      outline += "{" + number(left + p.x) + ", " + number(p.y) + "},";
      right = std::max(right, p.x), top = std::max(top, p.y);
    }
    // JSON allows no comma after the last point. Lua does, so `outline` keeps its own. The outline
    // must have at least one point, as pop_back needs a string that is not empty.
    polygon.pop_back();
    // Ids start at 10 to stay clear of the ramps' 1 and 2.
    made.objects += R"(, {"id": )" + std::to_string(10 + i) + R"(, "name": "ground", "x": 0, "y": 0, "polygon": [)" +
                    polygon + "]}";
    // The stretch a walker crosses: the top of an island or an arch, the floor of a U
    // between its walls (its outline's sixth and fifth points); none on hills.
    std::string walk = "nil";
    // Ten pixels in from each end, the 12 pixel wide walker starts with 4 pixels of top beyond its
    // side. The highest point serves as the walking height, so these kinds need a flat top: the
    // script fails a walker that gets more than 3 pixels below its resting height or 40 above it.
    // In a U the stretch keeps 8 pixels from each wall, which leaves the walker a gap of 2, and it
    // relies on the order of the maker's points.
    if (ground.name == "island" || ground.name == "arch")
      walk = "{10, " + number(right - 10) + ", " + number(top) + "}";
    else if (ground.name == "U")
      walk = "{" + number(ground.outline[5].x + 8) + ", " + number(ground.outline[4].x - 8) + ", " +
             number(ground.outline[5].y) + "}";
    // The name with its "map " prefix must be one of the script's kindNames, as the summary prints
    // tallies only for those. A walk of nil leaves the field unset in Lua, and such ground gets no
    // walker. `thinnest` sets the top speed of the throws at this ground.
    made.table += "{seed = " + std::to_string(seed) + R"(, name = "map )" + ground.name + R"(", left = )" +
                  number(left) + ", thinnest = " + number(ground.thinnest) + ", walk = " + walk + ", outline = {" +
                  outline + "}},\n";
    // Overwritten on each pass. The grounds are laid left to right, so what remains is the end of
    // the rightmost one.
    made.width = left + right;
  }
  made.table += "}";
  return made;
}

// The ramps, y down as Tiled has it, on a map 26 tiles (416 px) high: the engine's y of a
// point is 416 - y. A ramp of four slopes with a notch in its underside, and a curved one
// of 101 points rising ever more steeply (its underside has a step); then the map's
// random ground.
std::string groundMap(const MapGround& random) {
  // The curve's points run from right to left, because the fixed points before them follow the
  // underside from left to right and the outline has to close. Heights go from 300 at x 4400 (i =
  // 100) through 105 at x 3400 (i = 50) to 40 at x 2400 (i = 0), written as y 116, 311 and 376.
  // The script's rampOutlines repeats this formula and the other ramp's points for its checks, so
  // a change to either shape must be made in both places.
  std::string curve;
  for (int i = 100; i >= 0; --i) {
    const double x = 2400 + i * 20.0, y = 40 + 260 * (i / 100.0) * (i / 100.0);
    curve += R"({"x": )" + std::to_string(x) + R"(, "y": )" + std::to_string(416 - y) + "},";
  }
  // At least 400 tiles, 6400 pixels, hold the ramps, which end at x 4400. Adding 1 before the cast
  // cuts off the fraction makes the map reach past the last ground: an end at 98100 gives 6132
  // tiles, or 98112 pixels.
  const int tiles = int(std::max(400.0, random.width / 16 + 1));
  // Ramps and random ground share the first layer, because the script makes its static body from
  // layer 0 alone. The height of 26 tiles of 16 pixels has to agree with the 416 used for flipping
  // y. The substr drops the curve's last comma.
  return R"({"orientation": "orthogonal", "width": )" + std::to_string(tiles) + R"(, "height": 26, "tilewidth": 16, "tileheight": 16,
  "tilesets": [], "layers": [{"type": "objectgroup", "name": "ground", "objects": [
    {"id": 1, "name": "ramp", "x": 0, "y": 0, "polygon": [{"x": 0, "y": 416}, {"x": 600, "y": 416},
      {"x": 600, "y": 386}, {"x": 800, "y": 386}, {"x": 800, "y": 416}, {"x": 2000, "y": 416}, {"x": 2000, "y": 116},
      {"x": 1500, "y": 196}, {"x": 1000, "y": 296}, {"x": 500, "y": 356}, {"x": 0, "y": 376}]},
    {"id": 2, "name": "curved ramp", "x": 0, "y": 0, "polygon": [{"x": 2400, "y": 416}, {"x": 3000, "y": 416},
      {"x": 3000, "y": 396}, {"x": 4400, "y": 396}, )" +
         curve.substr(0, curve.size() - 1) + "]}" + random.objects + "]}]}";
}

// Setup builds the script's grounds and plans every throw, reseeding for each case. Update waits
// for the map, makes its body, then runs phases: 150 steps of throws, a walk to the right, a walk
// to the left. Ramp balls fall alongside, a new round every 100 steps, and the summary waits until
// their four rounds are over. A thrown body counts as sunk only if it is in the ground both 10
// steps before the end of its phase and at the end, so a passing overlap is forgiven. The three @
// markers must be filled in before the text is valid Lua.
constexpr const char* kScript = R"(--uses Map ramps
local firstSeed, caseCount = @SEED@, @CASES@
-- The map's random ground (the same kinds, drawn in Tiled): seed, kind, outline, the least
-- depth a body meets it by, the stretch a walker crosses.
local drawn = @MAPCASES@

-- Geometry of an outline: a list of points {x, y}, counter-clockwise, y up.
local function inside(outline, px, py)
  local within, j = false, #outline
  for i = 1, #outline do
    local a, b = outline[i], outline[j]
    if (a[2] > py) ~= (b[2] > py) and px < (b[1] - a[1]) * (py - a[2]) / (b[2] - a[2]) + a[1] then within = not within end
    j = i
  end
  return within
end
local function distance(outline, px, py)
  local nearest = math.huge
  for i = 1, #outline do
    local a, b = outline[i], outline[i % #outline + 1]
    local dx, dy = b[1] - a[1], b[2] - a[2]
    local t = math.max(0, math.min(1, ((px - a[1]) * dx + (py - a[2]) * dy) / (dx * dx + dy * dy)))
    nearest = math.min(nearest, math.sqrt((px - a[1] - t * dx) ^ 2 + (py - a[2] - t * dy) ^ 2))
  end
  return nearest
end
-- Whether an edge of the outline passes over the point.
local function groundOver(outline, px, py)
  for i = 1, #outline do
    local a, b = outline[i], outline[i % #outline + 1]
    if (a[1] > px) ~= (b[1] > px) and a[2] + (px - a[1]) * (b[2] - a[2]) / (b[1] - a[1]) > py then return true end
  end
  return false
end

local function uniform(a, b) return a + (b - a) * math.random() end

-- The kinds of ground. Each returns its objects' outlines (one but for a floor), the least
-- depth a body meets it by, and the stretch of its top a walker crosses (none on hills).
local kinds = {}
function kinds.island()
  local width, height, thin = uniform(400, 700), uniform(60, 100), uniform(20, 34)
  local outline, x, highest = {{0, 0}}, height, 0
  while true do
    local length, deep = uniform(30, 80), uniform(8, height - thin)
    if x + length > width - height then break end
    local kind = math.random(4)
    if kind == 1 then -- a straight notch
      for _, p in ipairs({{x + 10, 0}, {x + 10, deep}, {x + length, deep}, {x + length, 0}}) do table.insert(outline, p) end
    elseif kind == 2 then -- a V, or one leaning over
      for _, p in ipairs({{x + 10, 0}, {x + 10 + uniform(0.2, 0.8) * (length - 10), deep}, {x + length, 0}}) do
        table.insert(outline, p)
      end
    elseif kind == 3 then -- teeth
      local teeth = 1 + math.random(3)
      for t = 0, teeth - 1 do
        local at = x + 10 + t * (length - 10) / teeth
        table.insert(outline, {at, deep})
        table.insert(outline, {at + (length - 10) / teeth / 2, 0})
      end
    end
    highest = math.max(highest, deep)
    x = x + length + 10
  end
  for _, p in ipairs({{width, 0}, {width, height}, {0, height}}) do table.insert(outline, p) end
  return {outline}, height - highest, {10, width - 10, height}
end
function kinds.U()
  local floor, wall = uniform(30, 50), uniform(30, 50)
  local inner, height = uniform(80, 300), floor + uniform(50, 150)
  local right = 2 * wall + inner
  return {{{0, 0}, {right, 0}, {right, height}, {right - wall, height}, {right - wall, floor}, {wall, floor},
           {wall, height}, {0, height}}}, math.min(floor, wall), {wall + 8, right - wall - 8, floor}
end
function kinds.hills()
  local width, base = uniform(800, 1600), uniform(40, 70)
  local top, y, x = {}, base + uniform(0, 80), 0
  while x < width do
    table.insert(top, {x, y})
    local run = uniform(20, 80)
    x = math.min(width, x + run)
    -- Slopes of up to 40 degrees.
    y = math.max(base, math.min(base + 80, y + uniform(-0.84, 0.84) * run))
  end
  table.insert(top, {width, y})
  local outline, thinnest = {{0, 0}, {width, 0}}, math.huge
  for i = #top, 1, -1 do
    table.insert(outline, top[i])
    thinnest = math.min(thinnest, top[i][2])
  end
  return {outline}, thinnest, nil
end
function kinds.arch()
  local width, height, thin = uniform(300, 600), uniform(80, 140), uniform(24, 40)
  local from, to = uniform(60, width / 2 - 40), uniform(width / 2 + 40, width - 60)
  local outline = {{0, 0}, {from, 0}}
  if math.random(2) == 1 then
    table.insert(outline, {from, height - thin})
  else
    local middle, lower = (from + to) / 2, uniform(10, height - thin - 10)
    for _, p in ipairs({{from, lower}, {middle, lower}, {middle, height - thin}}) do table.insert(outline, p) end
  end
  for _, p in ipairs({{to, height - thin}, {to, 0}, {width, 0}, {width, height}, {0, height}}) do table.insert(outline, p) end
  return {outline}, thin, {10, width - 10, height}
end
-- Two to four objects side by side under one top: rectangles, and blocks with a notch in
-- their underside, each a SHAPE_POLYGON of its own on one body.
function kinds.floor()
  local height, objects, x = uniform(30, 60), {}, 0
  for _ = 1, 1 + math.random(3) do
    local width = uniform(60, 200)
    if math.random(2) == 1 then
      table.insert(objects, {{x, 0}, {x + width, 0}, {x + width, height}, {x, height}})
    else
      local a, b = x + width * uniform(0.2, 0.4), x + width * uniform(0.6, 0.8)
      local deep = uniform(5, height - 20)
      table.insert(objects, {{x, 0}, {a, 0}, {a, deep}, {b, deep}, {b, 0}, {x + width, 0}, {x + width, height}, {x, height}})
    end
    x = x + width
  end
  return objects, nil, {10, x - 10, height}
end
local madeKinds = {"island", "U", "hills", "arch", "floor"}
local kindNames = {"island", "U", "hills", "arch", "floor", "map island", "map U", "map hills", "map arch"}

-- The points of a body that must keep out of the ground: its middle and corners, 4 px in,
-- as a resting body sinks by the collision slop and one sliding into a slope a little more.
local function pointsToKeepOut(thrown)
  local body, points = thrown.body, {}
  local c, s = math.cos(body.angle), math.sin(body.angle)
  local function at(lx, ly) table.insert(points, {body.x + c * lx - s * ly, body.y + s * lx + c * ly}) end
  at(0, 0)
  if thrown.ball then
    for k = 0, 7 do at((thrown.size - 4) * math.cos(k * math.pi / 4), (thrown.size - 4) * math.sin(k * math.pi / 4)) end
  else
    local hw, hh = thrown.size, thrown.length / 2
    local d = math.sqrt(hw * hw + hh * hh)
    for _, corner in ipairs({{1, 1}, {-1, 1}, {-1, -1}, {1, -1}}) do
      at(corner[1] * hw * (1 - 4 / d), corner[2] * hh * (1 - 4 / d))
    end
  end
  return points
end

-- Bodies thrown from outside the ground at a point of its surface facing up or sideways, at
-- up to the fast-body rule's limit for its thinnest part (90% of half the body plus half
-- the ground), from anywhere in the half circle over that point, each starting clear of it.
local function throwsAt(outline, thinnest, count)
  local throws, n, length, lowest = {}, #outline, 0, math.huge
  for i = 1, n do
    local a, b = outline[i], outline[i % n + 1]
    length = length + math.sqrt((b[1] - a[1]) ^ 2 + (b[2] - a[2]) ^ 2)
    lowest = math.min(lowest, a[2])
  end
  local tries = 0
  while #throws < count and tries < 10000 do
    tries = tries + 1
    local t = {ball = math.random(2) == 1, size = uniform(3, 10), friction = math.random(2) == 1 and 0 or 0.8}
    t.length = t.ball and 0 or uniform(2 * t.size, 3 * t.size)
    t.turn = t.ball and 0 or uniform(0, 2 * math.pi)
    t.reach = t.ball and t.size or math.sqrt(t.size ^ 2 + (t.length / 2) ^ 2)
    local along, edge = uniform(0, length), 1
    while true do
      local a, b = outline[edge], outline[edge % n + 1]
      local l = math.sqrt((b[1] - a[1]) ^ 2 + (b[2] - a[2]) ^ 2)
      if along <= l then break end
      along, edge = along - l, edge % n + 1
    end
    local a, b = outline[edge], outline[edge % n + 1]
    local l = math.sqrt((b[1] - a[1]) ^ 2 + (b[2] - a[2]) ^ 2)
    local ux, uy = (b[1] - a[1]) / l, (b[2] - a[2]) / l
    local ox, oy = uy, -ux
    local tx, ty = a[1] + ux * along, a[2] + uy * along
    local speed = uniform(2, 0.9 * (t.size + thinnest / 2))
    -- Not near an outer corner: there the ground is only as thick as the corner is sharp.
    local nearCorner = false
    for k = 1, n do
      local p, q, r = outline[(k - 2) % n + 1], outline[k], outline[k % n + 1]
      local ix, iy = q[1] - p[1], q[2] - p[2]
      local jx, jy = r[1] - q[1], r[2] - q[2]
      local li, lj = math.sqrt(ix * ix + iy * iy), math.sqrt(jx * jx + jy * jy)
      ix, iy, jx, jy = ix / li, iy / li, jx / lj, jy / lj
      if ix * jy - iy * jx > 0 then
        local clear = (ix * jx + iy * jy < 0.5) and t.reach + speed + 4 or 2 * t.size + 4
        if math.sqrt((q[1] - tx) ^ 2 + (q[2] - ty) ^ 2) < clear then nearCorner = true end
      end
    end
    local turn = uniform(-1, 1)
    local wx, wy = -ox * math.cos(turn) + oy * math.sin(turn), -ox * math.sin(turn) - oy * math.cos(turn)
    local back = t.reach + uniform(0.5, speed)
    t.x, t.y, t.vx, t.vy = tx - wx * back, ty - wy * back, wx * speed, wy * speed
    if oy >= -0.2 and not nearCorner and wy <= 0.2 and not inside(outline, t.x, t.y) and
       distance(outline, t.x, t.y) > t.reach and not groundOver(outline, t.x, t.y) and t.y >= lowest + t.reach then
      table.insert(throws, t)
    end
  end
  return throws
end

local throwSteps = 150
local cases, tallies, failures = {}, {}, 0
local function fail(text)
  failures = failures + 1
  print("Ground run: " .. text)
end

function Self:Setup()
  self.map = _GETRHCD("Map", "ramps")
  self.steps = 0
  for i = 0, caseCount - 1 do
    local seed = firstSeed + i
    math.randomseed(seed)
    local name = madeKinds[seed % #madeKinds + 1]
    local objects, thinnest, walk = kinds[name]()
    local case = {seed = seed, name = name, objects = objects, left = 6000 + i * 2500, walk = walk, thrown = {}}
    case.body = makeBody({type = BODY_STATIC})
    local shapes = {friction = math.random(2) == 1 and 0 or 1}
    for _, outline in ipairs(objects) do
      local description = {SHAPE_POLYGON}
      for _, p in ipairs(outline) do
        p[1] = p[1] + case.left
        table.insert(description, p[1])
        table.insert(description, p[2])
      end
      table.insert(shapes, description)
    end
    addShapes(case.body, shapes)
    attach(self, case.body)
    if thinnest then case.throws = throwsAt(objects[1], thinnest, 10) end
    -- Walked both ways, at 2 to 6 pixels a step.
    case.walkSpeed = ({2, 4, 6})[math.random(3)]
    tallies[name] = tallies[name] or {thrown = 0, held = 0, walked = 0, crossed = 0}
    table.insert(cases, case)
  end
  for _, ground in ipairs(drawn) do
    math.randomseed(ground.seed)
    local case = {seed = ground.seed, name = ground.name, objects = {ground.outline}, left = ground.left,
                  walk = ground.walk, thrown = {}}
    case.throws = throwsAt(ground.outline, ground.thinnest, 10)
    case.walkSpeed = ({2, 4, 6})[math.random(3)]
    tallies[case.name] = tallies[case.name] or {thrown = 0, held = 0, walked = 0, crossed = 0}
    table.insert(cases, case)
  end
  self.ramps = {{"ramp", 10, 19.6, 340}, {"curved ramp", 2410, 19.6, 340}}
  self.rampSpeeds, self.rampRound, self.rampBalls, self.rampHeld = {12, 16, 20, 24}, 0, {}, {}
end

function Self:throw()
  for _, case in ipairs(cases) do
    for _, t in ipairs(case.throws or {}) do
      local body = makeBody({x = t.x, y = t.y})
      if t.ball then
        addShapes(body, {{SHAPE_CIRCLE, t.size}, friction = t.friction})
      else
        addShapes(body, {{SHAPE_BOX, -t.size, -t.length / 2, t.size, t.length / 2}, friction = t.friction})
      end
      body.angle, body.vx, body.vy = t.turn, t.vx, t.vy
      attach(self, body)
      t.body, t.ending = body, "held"
    end
  end
end

local function insideGround(case, t)
  for _, p in ipairs(pointsToKeepOut(t)) do
    for _, outline in ipairs(case.objects) do
      if inside(outline, p[1], p[2]) then return true end
    end
  end
  return false
end

function Self:watchThrows()
  for _, case in ipairs(cases) do
    local outline = case.objects[1]
    local lowest, right = math.huge, -math.huge
    for _, p in ipairs(outline) do lowest, right = math.min(lowest, p[2]), math.max(right, p[1]) end
    for _, t in ipairs(case.throws or {}) do
      local body = t.body
      -- Out under the ground where it lies: through it, not off an end of it.
      if t.ending == "held" and body.y < lowest - 20 and body.x > case.left + t.reach and body.x < right - t.reach then
        t.ending = "through"
      end
      if self.steps == throwSteps - 10 then t.insideBefore = insideGround(case, t) end
    end
  end
end

function Self:measureThrows()
  for _, case in ipairs(cases) do
    for k, t in ipairs(case.throws or {}) do
      if t.ending == "held" and t.insideBefore and insideGround(case, t) then t.ending = "inside" end
      local tally = tallies[case.name]
      tally.thrown = tally.thrown + 1
      if t.ending == "held" then
        tally.held = tally.held + 1
      else
        fail(string.format("QV_SEED=%d: %s, body %d (%s of size %.1f, friction %g, from %.1f, %.1f at %.2f, %.2f) ends %s at %.1f, %.1f",
                           case.seed, case.name, k, t.ball and "ball" or "box", t.size, t.friction, t.x - case.left, t.y,
                           t.vx, t.vy, t.ending, t.body.x - case.left, t.body.y))
      end
      detach(self, t.body)
    end
  end
end

-- A 12 x 12 box with friction 0.8 set on the top at one end of the walked stretch.
function Self:walk(way)
  local longest = 0
  for _, case in ipairs(cases) do
    if case.walk then
      local from, to, top = case.walk[1], case.walk[2], case.walk[3]
      local start = way > 0 and from or to
      local body = makeBody({x = case.left + start, y = top + 6.5})
      addShapes(body, {{SHAPE_BOX, -6, -6, 6, 6}, friction = 0.8})
      attach(self, body)
      case.walker = {body = body, way = way, goal = case.left + (way > 0 and to - 10 or from + 10), top = top}
      longest = math.max(longest, (to - from) / case.walkSpeed)
    end
  end
  return math.floor(longest) + 90
end

function Self:driveWalkers()
  for _, case in ipairs(cases) do
    local w = case.walker
    if w then
      local body = w.body
      if (body.x - w.goal) * w.way >= 0 then w.arrived = true end
      -- Driven to its speed, and held still once there.
      applyForceToCenter(body, {((w.arrived and 0 or w.way * case.walkSpeed) - body.vx) * body.mass, 0})
    end
    if w then
      -- The box on the top, the whole way: never sunk into it or thrown off it.
      local body = w.body
      if not w.left and (body.y < w.top + 6 - 3 or body.y > w.top + 6 + 40) then w.left = body.y end
    end
  end
end

function Self:measureWalkers()
  for _, case in ipairs(cases) do
    local w = case.walker
    if w then
      local tally = tallies[case.name]
      tally.walked = tally.walked + 1
      if w.arrived and not w.left then
        tally.crossed = tally.crossed + 1
      else
        fail(string.format("QV_SEED=%d: %s, a box driven %s at %d pixels a step stops at x %.1f (the goal %.1f)%s", case.seed,
                           case.name, w.way > 0 and "right" or "left", case.walkSpeed, w.body.x - case.left,
                           w.goal - case.left, w.left and string.format(", off the top at y %.1f", w.left) or ""))
      end
      detach(self, w.body)
      case.walker = nil
    end
  end
end

-- Balls of radius 6 dropped in a row over each ramp, one speed a round, roll down it; none
-- may end sunk into it or under it (one that rolls off its low end is off it).
local rampOutlines = {
  ramp = {{0, 0}, {600, 0}, {600, 30}, {800, 30}, {800, 0}, {2000, 0}, {2000, 300}, {1500, 220}, {1000, 120},
          {500, 60}, {0, 40}},
  ["curved ramp"] = {{2400, 0}, {3000, 0}, {3000, 20}, {4400, 20}},
}
for i = 100, 0, -1 do table.insert(rampOutlines["curved ramp"], {2400 + i * 20, 40 + 260 * (i / 100) ^ 2}) end

function Self:rampRoundEnds()
  for _, ball in ipairs(self.rampBalls) do
    local key = ball.name .. string.format(" at %d pixels a step", ball.speed)
    local outline, x, y = rampOutlines[ball.name], ball.body.x, ball.body.y
    local left, right = outline[1][1], outline[1][1] + 2000
    local ending
    if inside(outline, x, y) or distance(outline, x, y) < 6 - 3 then
      ending = "inside"
    elseif ball.through or (y < -20 and x > left + 6 and x < right - 6) then
      ending = "through"
    end
    if ending then
      fail(string.format("%s, the ball dropped at x %.1f ends %s it at %.1f, %.1f", key, ball.x, ending, x, y))
    else
      self.rampHeld[key] = (self.rampHeld[key] or 0) + 1
    end
    detach(self, ball.body)
  end
  self.rampBalls = {}
  self.rampRound = self.rampRound + 1
  local speed = self.rampSpeeds[self.rampRound]
  if not speed then return false end
  for _, ramp in ipairs(self.ramps) do
    local name, first, gap, above = table.unpack(ramp)
    for i = 0, 100 do
      local x = first + i * gap
      local body = makeBody({x = x, y = above - (i * 7.3) % speed})
      addShapes(body, {{SHAPE_CIRCLE, 6}, friction = 1})
      body.vy = -speed
      attach(self, body)
      table.insert(self.rampBalls, {body = body, name = name, speed = speed, x = x})
    end
  end
  return true
end

-- A ball out under a ramp at any step went through it.
function Self:watchRamps()
  for _, ball in ipairs(self.rampBalls) do
    local outline = rampOutlines[ball.name]
    local left = outline[1][1]
    if ball.body.y < -20 and ball.body.x > left + 6 and ball.body.x < left + 2000 - 6 then ball.through = true end
  end
end

function Self:Update()
  if not self.ground then
    if not areResourcesReady() then return end
    self.ground = makeBody({type = BODY_STATIC})
    addMapLayerShapes(self.ground, self.map, 0)
    attach(self, self.ground)
    self:throw()
    self.phase, self.phaseEnd = "throws", throwSteps
    self:rampRoundEnds()
    return
  end
  self.steps = self.steps + 1
  self:watchRamps()
  if self.steps % 100 == 0 and self.rampBalls[1] then self:rampRoundEnds() end
  if self.phase == "throws" then
    self:watchThrows()
    if self.steps >= self.phaseEnd then
      self:measureThrows()
      self.phase, self.phaseEnd = "right", self.steps + self:walk(1)
    end
  elseif self.phase == "right" or self.phase == "left" then
    self:driveWalkers()
    if self.steps >= self.phaseEnd then
      self:measureWalkers()
      if self.phase == "right" then
        self.phase, self.phaseEnd = "left", self.steps + self:walk(-1)
      else
        self.phase = "done"
      end
    end
  elseif not self.rampBalls[1] then
    for _, name in ipairs(kindNames) do
      local t = tallies[name]
      if t then
        print(string.format("Ground run: %s: %d of %d thrown held, %d of %d walks crossed", name, t.held, t.thrown,
                            t.crossed, t.walked))
      end
    end
    for _, ramp in ipairs(self.ramps) do
      for _, speed in ipairs(self.rampSpeeds) do
        local key = ramp[1] .. string.format(" at %d pixels a step", speed)
        print(string.format("Ground run: %s: %d of 101 held", key, self.rampHeld[key] or 0))
      end
    end
    print(string.format("Ground run: %d failures", failures))
    endGame()
  end
end
)";

// Replaces the first occurrence only, so each marker may stand in the script once. If `from` is
// missing, find returns npos and std::string::replace throws std::out_of_range, which fails the
// test before any engine run starts.
void replace(std::string& text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
}

// The script does the physical checks and prints its findings; this side fills in the script,
// packs it with the map, runs the engine and reads the printed lines. Zero failures would also be
// reported if nothing had been thrown or walked, so the tallies are checked as well.
TEST(GroundFamilyRun, ThrownBodiesEndOnRandomGroundAndWalkersCrossItInTheEngine) {
  // Null when the variable is not set, which selects the full run; the checks on the totals at the
  // end apply to that run only.
  const char* only = std::getenv("QV_SEED");
  std::string script = kScript;
  // Going through a number means that only digits reach the Lua source; text that is no number
  // becomes seed 0. The script picks its kind by the seed modulo 5, so 9800 is an island and 9803
  // an arch.
  replace(script, "@SEED@", only != nullptr ? std::to_string(std::strtoull(only, nullptr, 10)) : "9800");
  // Twenty-five consecutive seeds give each of the script's five kinds five times. This marker is
  // not found inside @MAPCASES@, where a P and not an @ stands before CASES, so the order of the
  // replacements does not matter.
  replace(script, "@CASES@", only != nullptr ? "1" : "25");
  // The map's grounds start from the same seed as the script's. A single seed therefore runs two
  // grounds, one made by the script and one drawn in the map, and repeats a failure of either.
  const MapGround drawn = mapGround(only != nullptr ? std::strtoull(only, nullptr, 10) : 9800, only != nullptr ? 1 : 12);
  // The table and the map file below must come from the same `drawn`; otherwise the script would
  // aim at and measure against ground that is not there.
  replace(script, "@MAPCASES@", drawn.table);
  qvtest::TempFolder folder;
  qvtest::PackedGame game;
  game.codename = "GroundFamily";
  // The resource name "ramps" ties three places together: this entry, the script's --uses line and
  // its lookup in Setup. The source name has to match the file given in game.sources.
  game.otherKinds = R"("Map": {"folder": "maps", "resources": [{"name": "ramps", "source": "ramps.tmj"}]})";
  game.sources = {{"ramps.tmj", groundMap(drawn)}};
  game.scripts = {{"main", script}};
  const qvtest::EngineResult result = qvtest::runEngine(qvtest::packedGameRun(folder, game));
  EXPECT_EQ(result.exitCode, 0) << result.output;
  // The script's fail() counts thrown bodies, walkers and ramp balls alike, and prints a line for
  // each with its seed or its ramp and speed. The whole output is attached so that those lines
  // show up in the test's message.
  EXPECT_TRUE(result.hasLine("Ground run: 0 failures")) << result.output;
  // Names and speeds repeat the script's self.ramps and self.rampSpeeds. A speed added there is
  // not checked until it is listed here too.
  for (const char* ramp : {"ramp", "curved ramp"})
    for (const int speed : {12, 16, 20, 24}) {
      // Each round drops 101 balls on a ramp, i from 0 to 100. The full count shows that the round
      // took place and that its balls were measured, which the absence of failures alone does not.
      const std::string line = "Ground run: " + std::string(ramp) + " at " + std::to_string(speed) + " pixels a step: 101 of 101 held";
      EXPECT_TRUE(result.hasLine(line)) << line << "\n" << result.output;
    }
  EXPECT_FALSE(result.contains("WARNING")) << result.output;
  // Every kind of ground had its bodies and walkers, and each was held and crossed.
  int thrownAll = 0, walkedAll = 0, kinds = 0;
  // Picks the per-kind summaries out of all the output. Other lines drop out by their form: the
  // failure total has no second ": ", a ramp's line yields only two numbers, and a failure's text
  // after its seed starts with no number.
  for (const std::string& line : result.lines) {
    // The search starts after the 12 characters of "Ground run: ", so it finds the colon behind
    // the kind's name. For "Ground run: map island: 30 of 30 thrown held, ..." that is position
    // 22, and the numbers are read from 24. On a line shorter than 12 characters find simply
    // returns npos.
    const size_t colon = line.find(": ", 12);
    int held = 0, thrown = 0, crossed = 0, walked = 0;
    // The order of the tests matters: npos must be ruled out before `colon` is used as an offset
    // into the line.
    if (line.rfind("Ground run: ", 0) != 0 || colon == std::string::npos ||
        std::sscanf(line.c_str() + colon + 2, "%d of %d thrown held, %d of %d walks crossed", &held, &thrown, &crossed,
                    &walked) != 4)
      continue;
    // Adding up both totals matters because a kind may rightly report 0 of 0, which passes the
    // comparisons below: floors get no throws, having no thinnest depth, and hills get no walkers.
    ++kinds, thrownAll += thrown, walkedAll += walked;
    EXPECT_EQ(held, thrown) << line;
    EXPECT_EQ(crossed, walked) << line;
    // Printed on success too, so that a passing run still shows how many bodies and walks each
    // kind had.
    std::printf("%s\n", line.c_str());
  }
  // A single seed covers only two grounds and cannot reach these totals.
  if (only == nullptr) {
    // Five kinds made by the script and four drawn in the map; a kind whose name is missing from
    // the script's kindNames would not be printed and would lower this count.
    EXPECT_EQ(kinds, 9) << result.output;
    // Up to 10 throws at each of the 20 script grounds that are not floors and the 12 map grounds
    // make 320. The margin of 20 allows for throwsAt giving up after 10000 tries with fewer throws
    // found.
    EXPECT_GE(thrownAll, 300) << result.output;
    // Two walks on each ground that has a stretch: 20 of the script's and 9 of the map's, so 58
    // when all are walked.
    EXPECT_GE(walkedAll, 50) << result.output;
  }
}

}  // namespace
