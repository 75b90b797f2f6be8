// Ground a level designer draws, walked as a player walks it: islands with straight,
// slanted, notched and toothed undersides and bites out of them, hills and valleys, and
// floors of several flush objects, each packed by qvpack from a Tiled map and made again
// as the engine cuts a script's SHAPE_POLYGON. A box is driven across each, end to end,
// both ways, as physics.md says a player is driven.
#include <chipmunk/chipmunk.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "maps/map_kinds.h"
#include "maps/map_shapes.h"
#include "maps/tile_map.h"
#include "physics/decomposition.h"
#include "resources/fake_kind.h"
#include "resources/game_sources.h"
#include "support/engine_run.h"
#include "support/engine_space.h"
#include "support/pack_run.h"

namespace {

// One ground: its objects' outlines, counter-clockwise with y up (the map's top at y 0 in
// Tiled is y 32 here), and the stretch of its top a walker crosses.
struct Ground {
  std::string name;
  std::vector<std::vector<cpVect>> objects;
  double left, right;
};

// The seven islands artists draw (top at y 100, underside at 46, walls at x 100 and 300):
// a straight notch, a V notch, a leaning notch, teeth, a bite, the notched island, a
// stepped underside.
std::vector<Ground> islands() {
  const auto island = [](const char* name, std::vector<cpVect> underside) {
    std::vector<cpVect> outline{{100, 46}};
    outline.insert(outline.end(), underside.begin(), underside.end());
    outline.insert(outline.end(), {{300, 46}, {300, 100}, {100, 100}});
    return Ground{name, {outline}, 106, 294};
  };
  return {
      island("notch", {{180, 46}, {180, 80}, {220, 80}, {220, 46}}),
      island("V notch", {{180, 46}, {200, 80}, {220, 46}}),
      island("leaning notch", {{170, 46}, {200, 84}, {240, 84}, {210, 46}}),
      island("teeth", {{140, 46}, {150, 76}, {160, 46}, {180, 46}, {190, 82}, {200, 46}, {220, 46}, {230, 70}, {240, 46}}),
      island("bite", {{150, 46}, {165, 70}, {185, 82}, {205, 84}, {225, 76}, {245, 58}, {255, 46}}),
      island("notched", {{180, 46}, {180, 94}, {220, 94}, {220, 46}}),
      island("stepped", {{160, 46}, {160, 60}, {220, 60}, {220, 76}, {260, 76}, {260, 46}}),
  };
}

// Hills and a valley with flat bottoms, and the joins: two rectangles side by side, a
// rectangle then a concave polygon, three stretches of different depths.
std::vector<Ground> fixedGround() {
  std::vector<Ground> rows = islands();
  // Rolling hills and a valley as Tiled's points every 40 pixels along them.
  const auto rolling = [](const char* name, double phase) {
    std::vector<cpVect> outline{{0, 0}, {640, 0}};
    for (double x = 640; x >= 0; x -= 40) outline.push_back({x, std::round(8 * (60 + 20 * std::sin(x / 80 + phase))) / 8});
    return Ground{name, {outline}, 8, 632};
  };
  rows.push_back(rolling("hills", 0));
  // Long hills of many points, where an ear clipping leaves slivers under the top.
  std::vector<cpVect> long_hills{{0, 0}, {1200, 0}};
  for (double x = 1200; x >= 0; x -= 8)
    long_hills.push_back({x, std::round(8 * (60 + 25 * std::sin(x / 130) + 6 * std::sin(x / 37))) / 8});
  rows.push_back({"long hills", {long_hills}, 8, 1192});
  rows.push_back(rolling("valley", M_PI / 2));
  rows.push_back({"two rectangles", {{{0, 40}, {200, 40}, {200, 80}, {0, 80}}, {{200, 40}, {400, 40}, {400, 80}, {200, 80}}},
                  8, 392});
  rows.push_back({"rectangle then concave polygon",
                  {{{0, 40}, {200, 40}, {200, 80}, {0, 80}},
                   {{200, 40}, {260, 40}, {260, 60}, {320, 60}, {320, 40}, {400, 40}, {400, 80}, {200, 80}}},
                  8, 392});
  rows.push_back({"three stretches",
                  {{{0, 60}, {150, 60}, {150, 80}, {0, 80}}, {{150, 20}, {250, 20}, {250, 80}, {150, 80}},
                   {{250, 50}, {330, 50}, {360, 30}, {390, 50}, {400, 50}, {400, 80}, {250, 80}}}, 8, 392});
  return rows;
}

// A random ground of the family: an island with a straight, slanted or toothed underside
// or a bite out of it and walls upright or leaning, a hill-and-valley strip, or a floor of
// flush objects.
Ground randomGround(unsigned seed);
// The ground with its points on Tiled's eighths of a pixel, which the map keeps exactly.
Ground onEighths(Ground ground) {
  for (std::vector<cpVect>& outline : ground.objects)
    for (cpVect& p : outline) p = cpv(std::round(p.x * 8) / 8, std::round(p.y * 8) / 8);
  ground.left = std::round(ground.left), ground.right = std::round(ground.right);
  return ground;
}

Ground randomGround(unsigned seed) {
  std::mt19937 random(seed);
  const auto uniform = [&](double low, double high) { return std::uniform_real_distribution<double>(low, high)(random); };
  const int kind = int(random() % 3);
  const std::string name = "random ground " + std::to_string(seed);
  if (kind == 0) {
    const double left = 0, right = uniform(200, 400), top = 100, bottom = uniform(40, 70);
    const double lean = uniform(-20, 20);
    std::vector<cpVect> outline{{left + std::max(0.0, lean), bottom}};
    const int style = int(random() % 3);  // 0 slanted, 1 toothed, 2 bites
    double x = outline[0].x;
    const double end = right - std::max(0.0, lean);
    const double slant = style == 0 ? uniform(-0.15, 0.15) : 0;
    // The underside keeps 20 pixels under the top, where teeth and bites reach up.
    const auto under = [&](double at) { return std::clamp(bottom + slant * (at - left), 10.0, top - 20); };
    while (true) {
      x += uniform(15, 50);
      if (x > end - 15) break;
      const double y = under(x);
      if (style == 1) {
        outline.push_back({x, y});
        outline.push_back({x + uniform(4, 12), uniform(y + 8, top - 10)});
        x += 16;
        outline.push_back({x, under(x)});
      } else if (style == 2 && random() % 2 == 0) {
        const double width = uniform(20, 60), depth = uniform(8, top - bottom - 10);
        for (int k = 0; k <= 4; ++k)
          outline.push_back({x + width * k / 4, y + depth * std::sin(M_PI * k / 4)});
        x += width;
      } else {
        outline.push_back({x, y});
      }
    }
    outline.push_back({end, under(end)});
    outline.push_back({right - std::max(0.0, -lean), top});
    outline.push_back({left + std::max(0.0, -lean), top});
    const double walkLeft = outline.back().x + 6, walkRight = outline[outline.size() - 2].x - 6;
    return {name, {outline}, walkLeft, walkRight};
  }
  if (kind == 1) {
    std::vector<cpVect> outline{{0, 0}};
    const double length = uniform(400, 700);
    std::vector<cpVect> top;
    double y = 60, slope = 0;
    for (double x = 0; x < length;) {
      // Slopes a walker climbs and goes over at 6 pixels a step without leaving them.
      const double next = uniform(30, 90);
      top.push_back({x, y});
      x += next;
      slope = std::clamp(slope + uniform(-0.12, 0.12), -0.35, 0.35);
      if (y + slope * next < 20 || y + slope * next > 110) slope = -slope / 2;
      y += slope * next;
    }
    top.push_back({length, y});
    outline.push_back({length, 0});
    for (auto p = top.rbegin(); p != top.rend(); ++p) outline.push_back(*p);
    return {name, {outline}, 8, length - 8};
  }
  Ground floor{name, {}, 8, 0};
  double x = 0;
  const double top = 80;
  const int count = 2 + int(random() % 3);
  for (int k = 0; k < count; ++k) {
    const double width = uniform(60, 160), bottom = uniform(20, 60);
    if (random() % 2 == 0) {
      floor.objects.push_back({{x, bottom}, {x + width, bottom}, {x + width, top}, {x, top}});
    } else {
      const double notch = uniform(0.3, 0.6) * width;
      floor.objects.push_back({{x, bottom}, {x + (width - notch) / 2, bottom}, {x + width / 2, top - 12},
                               {x + (width + notch) / 2, bottom}, {x + width, bottom}, {x + width, top}, {x, top}});
    }
    x += width;
  }
  floor.right = x - 8;
  return floor;
}

// The highest point of the ground's outlines at x.
double topOf(const Ground& ground, double x) {
  double top = -INFINITY;
  for (const std::vector<cpVect>& outline : ground.objects)
    for (size_t i = 0; i < outline.size(); ++i) {
      const cpVect a = outline[i], b = outline[(i + 1) % outline.size()];
      if (std::min(a.x, b.x) <= x && x <= std::max(a.x, b.x))
        top = std::max(top, a.x == b.x ? std::max(a.y, b.y) : a.y + (x - a.x) * (b.y - a.y) / (b.x - a.x));
    }
  return top;
}

// Corners of the pieces that lie inside an edge a body walks along: one whose outside is
// above it (running left on a counter-clockwise outline with y up).
int cornersInsideTheTop(const std::vector<cpVect>& outline, const std::vector<std::vector<cpVect>>& pieces,
                        std::string& where) {
  int found = 0;
  for (const std::vector<cpVect>& piece : pieces)
    for (const cpVect& c : piece)
      for (size_t i = 0; i < outline.size(); ++i) {
        const cpVect a = outline[i], b = outline[(i + 1) % outline.size()];
        if (b.x >= a.x || cpvdist(c, a) < 1e-3 || cpvdist(c, b) < 1e-3) continue;
        const double along = cpvdot(cpvsub(c, a), cpvsub(b, a)) / cpvlengthsq(cpvsub(b, a));
        const double off = std::abs(cpvcross(cpvsub(b, a), cpvsub(c, a))) / cpvlength(cpvsub(b, a));
        if (along > 0 && along < 1 && off < 1) {
          ++found;
          where += " (" + std::to_string(c.x) + ", " + std::to_string(c.y) + ")";
        }
      }
  return found;
}

// A 12 x 12 box placed on the ground at `from`, then driven toward `to` as a player is (a
// force that brings it to the wanted speed at the next step). How far it got, how high its
// nearest corner rose over the top and how deep its deepest sank under it on the way.
struct Walk {
  double reached, highest, lowest;
};
Walk walk(cpSpace* space, const Ground& ground, double from, double to, double speed, double friction) {
  cpBody* box = cpSpaceAddBody(space, cpBodyNew(1, cpMomentForBox(1, 12, 12)));
  cpBodySetPosition(box, cpv(from, topOf(ground, from) + 6.05));
  cpShape* shape = cpSpaceAddShape(space, cpBoxShapeNew(box, 12, 12, 0));
  cpShapeSetFriction(shape, friction);
  for (int i = 0; i < 20; ++i) cpSpaceStep(space, 1);
  const double way = to > from ? 1 : -1;
  Walk result{0, -INFINITY, INFINITY};
  const int steps = int(std::abs(to - from) / speed * 2) + 60;
  for (int i = 0; i < steps && result.reached < std::abs(to - from); ++i) {
    cpBodyApplyForceAtWorldPoint(box, cpv((way * speed - cpBodyGetVelocity(box).x) * 1, 0), cpBodyGetPosition(box));
    cpSpaceStep(space, 1);
    const cpVect at = cpBodyGetPosition(box);
    result.reached = (at.x - from) * way;
    // The box's corners against the top under each: how near the nearest comes to it,
    // and how far the deepest is under it.
    double nearest = INFINITY, deepest = -INFINITY;
    for (int k = 0; k < 4; ++k) {
      const cpVect corner = cpBodyLocalToWorld(box, cpPolyShapeGetVert(shape, k));
      const double over = corner.y - topOf(ground, corner.x);
      nearest = std::min(nearest, over);
      deepest = std::max(deepest, -over);
    }
    result.highest = std::max(result.highest, nearest);
    result.lowest = std::min(result.lowest, -deepest);
  }
  cpSpaceRemoveShape(space, shape);
  cpShapeFree(shape);
  cpSpaceRemoveBody(space, box);
  cpBodyFree(box);
  return result;
}

// What the ground is made of and what contacts it meets a body with.
enum class Made { Packed, ScriptPolygon };

class WalkedGroundThreaded : public ::testing::Test {
 protected:
  void packAndLoad(const std::vector<Ground>& grounds) {
    // A layer for each ground, an object for each of its outlines; Tiled's y is 32 - y.
    std::string layers;
    for (size_t g = 0; g < grounds.size(); ++g) {
      std::string objects;
      for (size_t o = 0; o < grounds[g].objects.size(); ++o) {
        std::string points;
        for (const cpVect& p : grounds[g].objects[o])
          points += std::string(points.empty() ? "" : ", ") + R"({"x": )" + std::to_string(p.x) + R"(, "y": )" +
                    std::to_string(32 - p.y) + "}";
        objects += std::string(o ? ", " : "") + R"({"id": )" + std::to_string(g * 10 + o + 1) +
                   R"(, "x": 0, "y": 0, "polygon": [)" + points + "]}";
      }
      layers += std::string(g ? ", " : "") + R"({"type": "objectgroup", "name": "g)" + std::to_string(g) +
                R"(", "objects": [)" + objects + "]}";
    }
    qvtest::writeFile(folder.path() / "src/ground.tmj",
                      R"({"orientation": "orthogonal", "width": 2, "height": 2, "tilewidth": 16, "tileheight": 16,
                        "tilesets": [], "layers": [)" + layers + "]}");
    qvtest::writeFile(folder.path() / "src/game.json", R"({"folder": "G", "title": "t", "author": "a", "year": "y",
      "version": "v", "gameSize": [1, 2], "windowSize": [3, 4], "minSize": [5, 6], "maxSize": [7, 8],
      "startScript": "s", "kinds": {"Script": {"resources": [{"name": "s", "external": true}]},
      "Map": {"folder": "maps", "resources": [{"name": "ground", "source": "ground.tmj"}]}}})");
    const qvtest::PackResult packed = qvtest::runPack({"game", (folder.path() / "src").string(), (folder.path() / "out").string()});
    ASSERT_EQ(packed.exitCode, 0) << packed.output;
    ASSERT_TRUE(qv::mountGameSource((folder.path() / "out/arch.qva").string()));
    qv::registerMapKinds();
    qv::setResourceKindFolder("Map", "maps/");
    qv::startResourceLoaders(2);
    record = qv::findOrCreateResource("Map", "ground");
    qv::takeResourceReference(record);
    ASSERT_TRUE(qvtest::settleResources());
    map = static_cast<const qv::TileMap*>(record->loadedData);
    ASSERT_NE(map, nullptr);
    ASSERT_EQ(map->layerCount, grounds.size());
  }
  void TearDown() override {
    qv::stopResourceSystem();
    qv::unmountGameSources();
  }

  // The ground's shapes on the space's static body: the map layer's objects as qvpack cut
  // them, or each outline as the engine cuts a script's SHAPE_POLYGON.
  std::vector<cpShape*> make(cpSpace* space, size_t layer, const Ground& ground, Made made) {
    std::vector<cpShape*> shapes;
    if (made == Made::Packed) {
      std::vector<qv::MapObjectShapes> objects;
      EXPECT_TRUE(qv::makeMapLayerShapes(record, uint32_t(layer), nullptr, cpSpaceGetStaticBody(space), objects));
      for (const qv::MapObjectShapes& object : objects) shapes.insert(shapes.end(), object.shapes.begin(), object.shapes.end());
    } else {
      for (const std::vector<cpVect>& outline : ground.objects)
        qv::decomposePolygon(cpSpaceGetStaticBody(space), uint32_t(outline.size()), outline.data(), 0, shapes);
    }
    for (cpShape* shape : shapes) {
      cpShapeSetFriction(shape, 0.2);
      cpSpaceAddShape(space, shape);
    }
    return shapes;
  }

  // Every walk of the ground: walkers with friction 0.8 and none, at 2, 4 and 6 pixels a
  // step, both ways, in the engine's space and in one with Chipmunk's contacts alone (the
  // engine's friction mixing kept, or the walker would meet other friction and take another
  // path). With the engine's, each crosses the whole top and is never thrown off it; and no
  // walk is worse than with Chipmunk's alone. Returns the walks that failed.
  int expectWalked(size_t layer, const Ground& ground, Made made, const std::string& seedNote) {
    int failed = 0;
    for (const bool engine : {true, false}) {
      cpSpace* space = engine ? qvtest::newEngineSpace() : qvtest::newPlainSpace();
      const std::vector<cpShape*> shapes = make(space, layer, ground, made);
      for (const double friction : {0.8, 0.0})
        for (const double speed : {2.0, 4.0, 6.0})
          for (const int way : {1, -1})
            for (const double start : {0.0, 1.0 / 3, 2.0 / 3}) {
            // Starts a third of a step apart, so that the box comes to a seam at every part
            // of a step.
            const double from = (way > 0 ? ground.left : ground.right) + way * start * speed;
            const double to = way > 0 ? ground.right : ground.left;
            const Walk w = walk(space, ground, from, to, speed, friction);
            const bool crossed = w.reached >= std::abs(to - from) - 0.5;
            // Thrown off: every corner far over the top. How deep a body landing after a
            // hop sinks is the fast-body rule's, not the walk's.
            const bool kept = w.highest < 32;
            const std::string what = ground.name + (made == Made::Packed ? " (packed)" : " (SHAPE_POLYGON)") +
                                     ", friction " + std::to_string(friction).substr(0, 3) + ", " +
                                     std::to_string(int(speed)) + " px a step " + (way > 0 ? "right" : "left") + " from x " +
                                     std::to_string(from) + seedNote;
            if (engine) {
              results.push_back(crossed && kept);
              if (!crossed || !kept) ++failed;
              EXPECT_TRUE(crossed) << what << ": stops at x " << from + way * w.reached;
              EXPECT_TRUE(kept) << what << ": rises " << w.highest << " over the top, sinks " << -w.lowest << " under it";
            } else {
              const bool plain = crossed && kept;
              if (cursor < results.size()) {
                EXPECT_TRUE(results[cursor] || !plain) << what << ": worse than with Chipmunk's contacts alone";
                chipmunkFailed += !plain;
              }
              ++cursor;
            }
          }
      for (cpShape* shape : shapes) {
        cpSpaceRemoveShape(space, shape);
        cpShapeFree(shape);
      }
      cpSpaceFree(space);
    }
    return failed;
  }

  qvtest::TempFolder folder;
  qv::Resource* record = nullptr;
  const qv::TileMap* map = nullptr;
  std::vector<bool> results;  // the engine's walks, in order, for the comparison
  size_t cursor = 0;
  int chipmunkFailed = 0;
};

// The seed of the random grounds: QV_SEED replays a run's.
unsigned baseSeed() {
  const char* given = std::getenv("QV_SEED");
  return given ? unsigned(std::strtoul(given, nullptr, 10)) : 98u;
}

TEST_F(WalkedGroundThreaded, GroundOfEveryKindIsCutWithoutCornersInItsTopAndWalkedEndToEnd) {
  std::vector<Ground> grounds = fixedGround();
  const size_t fixed = grounds.size();
  const unsigned seed = baseSeed();
  constexpr int kRandom = 12;
  for (int k = 0; k < kRandom; ++k) grounds.push_back(onEighths(randomGround(seed + unsigned(k))));
  ASSERT_NO_FATAL_FAILURE(packAndLoad(grounds));
  int failed = 0;
  for (size_t g = 0; g < grounds.size(); ++g) {
    const Ground& ground = grounds[g];
    const std::string seedNote =
        g < fixed ? "" : " (seed " + std::to_string(seed + unsigned(g - fixed)) + ", QV_SEED=" + std::to_string(seed) + ")";
    SCOPED_TRACE(ground.name + seedNote);
    // qvpack's pieces keep their corners off the top of each outline.
    const qv::MapLayer& layer = map->layers[g];
    ASSERT_EQ(layer.objectCount, ground.objects.size());
    for (uint32_t o = 0; o < layer.objectCount; ++o) {
      const qv::MapObject& object = map->objects[layer.firstObject + o];
      std::vector<std::vector<cpVect>> pieces;
      for (uint16_t i = 0; i < object.shapeCount; ++i) {
        const qv::MapShape& piece = map->shapes[object.firstShape + i];
        std::vector<cpVect> corners;
        for (uint16_t k = 0; k + 1 < piece.count; k += 2) corners.push_back(cpv(piece.coordinates[k], piece.coordinates[k + 1]));
        pieces.push_back(corners);
      }
      std::string where;
      EXPECT_EQ(cornersInsideTheTop(ground.objects[o], pieces, where), 0) << "object " << o << ":" << where;
    }
    for (const Made made : {Made::Packed, Made::ScriptPolygon}) failed += expectWalked(g, ground, made, seedNote);
  }
  EXPECT_EQ(failed, 0);
  std::printf("walked ground: %d of %zu walks failed with the engine's contacts, %d with Chipmunk's alone\n", failed,
              results.size(), chipmunkFailed);
}

}  // namespace
