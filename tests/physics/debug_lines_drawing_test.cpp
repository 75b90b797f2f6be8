// The physics debug lines drawn on the software device and read back: every kind of shape
// shows its outline where it lies, in the colour of its list, and a whole space costs at
// most two draw calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "graphics/lua_primitives.h"
#include "graphics/vulkan/vulkan.h"
#include "physics/debug_lines.h"
#include "physics/lua_physics.h"
#include "physics/physics_space.h"
#include "script/call_queue.h"
#include "script/lua_blobs.h"
#include "support/canvas_readback.h"
#include "support/physics_test_state.h"

namespace {

using qvtest::CanvasPixels;
using qvtest::Rgba;

constexpr Rgba kBlack{0, 0, 0, 0};

// The draws recorded while a counter is installed, by their vertex counts. Every draw goes
// through volk's vkCmdDraw pointer, so swapping it counts what the canvas really records.
std::vector<uint32_t> recordedDraws;
PFN_vkCmdDraw realCmdDraw = nullptr;

void VKAPI_CALL countingCmdDraw(VkCommandBuffer commands, uint32_t vertexCount, uint32_t instanceCount,
                                uint32_t firstVertex, uint32_t firstInstance) {
  recordedDraws.push_back(vertexCount);
  realCmdDraw(commands, vertexCount, instanceCount, firstVertex, firstInstance);
}

// Where an outline should be: a straight line or a circle's rim, in canvas pixels.
struct Expected {
  double x1, y1, x2, y2;  // a line; for a rim: the centre, then the radius in x2
  bool rim = false;

  static Expected line(double x1, double y1, double x2, double y2) { return {x1, y1, x2, y2, false}; }
  static Expected circle(double x, double y, double r) { return {x, y, r, 0, true}; }

  double distance(double px, double py) const {
    if (rim) return std::fabs(std::hypot(px - x1, py - y1) - x2);
    const double dx = x2 - x1, dy = y2 - y1;
    const double t = std::clamp(((px - x1) * dx + (py - y1) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
    return std::hypot(px - (x1 + t * dx), py - (y1 + t * dy));
  }
  // Points along the outline every half pixel; a line's last pixel may be left out by the
  // rasteriser, so its ends are not asked for.
  std::vector<std::pair<double, double>> samples() const {
    std::vector<std::pair<double, double>> out;
    if (rim) {
      for (int i = 0; i < 64; ++i) {
        const double a = 2 * M_PI * i / 64;
        out.push_back({x1 + x2 * std::cos(a), y1 + x2 * std::sin(a)});
      }
      return out;
    }
    const double length = std::hypot(x2 - x1, y2 - y1);
    for (double d = 1; d <= length - 1; d += 0.5)
      out.push_back({x1 + (x2 - x1) * d / length, y1 + (y2 - y1) * d / length});
    return out;
  }
};

// A pixel is on an outline when its centre is within a pixel of it: lines are one pixel
// wide, and a circle's chords lie a fraction of a pixel inside its rim. Where two lines
// meet the rasteriser may leave out the shared end pixel, so a point of an outline is
// drawn when a lit pixel lies within a pixel and a half of it.
constexpr double kOnOutline = 1.0;
constexpr double kNearOutline = 1.5;

// Every pixel of `colour` lies on one of the outlines, and every outline is drawn along
// its whole length in that colour.
void expectOutlines(const CanvasPixels& pixels, Rgba colour, const std::vector<Expected>& outlines,
                    const char* what) {
  SCOPED_TRACE(what);
  size_t lit = 0, stray = 0;
  for (uint32_t y = 0; y < pixels.height; ++y) {
    for (uint32_t x = 0; x < pixels.width; ++x) {
      if (!(pixels.at(x, y) == colour)) continue;
      ++lit;
      bool on = false;
      for (const Expected& e : outlines) on = on || e.distance(x + 0.5, y + 0.5) <= kOnOutline;
      if (!on && ++stray <= 5) ADD_FAILURE() << "a pixel off every outline at " << x << ", " << y;
    }
  }
  EXPECT_GT(lit, 0u);
  for (const Expected& e : outlines) {
    size_t missing = 0;
    for (auto [sx, sy] : e.samples()) {
      bool found = false;
      for (int dy = -2; dy <= 2 && !found; ++dy) {
        for (int dx = -2; dx <= 2 && !found; ++dx) {
          const int x = int(std::floor(sx)) + dx, y = int(std::floor(sy)) + dy;
          found = x >= 0 && y >= 0 && pixels.at(x, y) == colour &&
                  std::hypot(x + 0.5 - sx, y + 0.5 - sy) <= kNearOutline;
        }
      }
      if (!found && ++missing <= 3) ADD_FAILURE() << "nothing drawn near " << sx << ", " << sy;
    }
  }
}

class PhysicsLinesDrawing : public qvtest::DrawingTest {
 protected:
  void SetUp() override {
    DrawingTest::SetUp();
    qv::registerPrimitivesApi(L);
    qv::registerBlobApi(L);
    qv::registerPhysicsApi(L);
    ASSERT_EQ(run(qvtest::activeBodyHelper), "");
    ASSERT_EQ(run(R"(lines = testMaterial("*DyedLines2D"))"), "");
  }
  void TearDown() override {
    qvtest::endPhysicsBlobs(L);
    DrawingTest::TearDown();
    // The space outlives every Body, as in the engine.
    qvtest::freePhysicsWorld();
  }
  // Runs the code, then the call queue's flush (attachments, activations).
  std::string run(const std::string& code) {
    std::string error = lua(code);
    qv::flushCallQueue(L);
    return error;
  }
  // Draws the space's lines on a fresh canvas after `setup` (material, dye, matrix) and
  // reads it back; the draws drawPhysicsLines records are in recordedDraws.
  CanvasPixels drawLines(int width, int height, const std::string& setup) {
    qv::Canvas* canvas = makeCanvas(width, height);
    EXPECT_NE(canvas, nullptr);
    beginDrawing(canvas);
    EXPECT_EQ(lua(setup), "");
    recordedDraws.clear();
    realCmdDraw = vkCmdDraw;
    vkCmdDraw = countingCmdDraw;
    EXPECT_EQ(lua("drawPhysicsLines()"), "");
    vkCmdDraw = realCmdDraw;
    endDrawing();
    return readCanvas(*canvas);
  }
};

TEST_F(PhysicsLinesDrawing, EveryKindOfShapeShowsItsOutlineInTheColourOfItsList) {
  ASSERT_EQ(run(R"(
    ground = active(makeBody{type = BODY_STATIC})
    addShapes(ground, {{SHAPE_BOX, 2.5, 2.5, 14.5, 10.5}, {SHAPE_EDGE, 2.5, 18.5, 30.5, 18.5},
                       {SHAPE_CHAIN, 2.5, 22.5, 10.5, 30.5, 18.5, 22.5},
                       {SHAPE_EDGE, 30.5, 26.5, 50.5, 26.5, radius = 3}})
    addShapes(ground, {SHAPE_BOX, 2.5, 36.5, 14.5, 44.5}, {isSensor = true})
    -- Shapes of moved and turned bodies lie where their bodies put them.
    addShapes(active(makeBody{type = BODY_STATIC, x = 20}), {SHAPE_POLYGON, 0.5, 2.5, 12.5, 2.5, 0.5, 12.5})
    addShapes(active(makeBody{type = BODY_STATIC, x = 44.5, y = 8.5, angle = math.pi / 6}), {SHAPE_CIRCLE, 6})
    linkBodyDistance(active(makeBody{x = 30.5, y = 40.5, mass = 1, spinResist = 1}),
                     active(makeBody{x = 50.5, y = 40.5, mass = 1, spinResist = 1}), LINK_RANGE, {min = 20, max = 20})
  )"), "");
  // A dye that keeps red, drops green and blue and adds blue: the translucent lines' dye has
  // its rows at a quarter and the same offset.
  const CanvasPixels pixels = drawLines(
      64, 48, "pushMaterial(lines) setDye({1, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 1,  0, 0, 0.5, 0})");
  const Rgba opaque{1, 0, 0.5f, 1}, translucent{0.25f, 0, 0.5f, 0.25f};

  const double c30 = 6 * std::cos(M_PI / 6), s30 = 6 * std::sin(M_PI / 6);
  expectOutlines(pixels, opaque,
                 {// the box
                  Expected::line(2.5, 2.5, 14.5, 2.5), Expected::line(14.5, 2.5, 14.5, 10.5),
                  Expected::line(14.5, 10.5, 2.5, 10.5), Expected::line(2.5, 10.5, 2.5, 2.5),
                  // the thin edge and the chain of two
                  Expected::line(2.5, 18.5, 30.5, 18.5), Expected::line(2.5, 22.5, 10.5, 30.5),
                  Expected::line(10.5, 30.5, 18.5, 22.5),
                  // the fat edge: its sides at its radius and a circle with its diameters at each end
                  Expected::line(30.5, 23.5, 50.5, 23.5), Expected::line(30.5, 29.5, 50.5, 29.5),
                  Expected::circle(30.5, 26.5, 3), Expected::line(27.5, 26.5, 33.5, 26.5),
                  Expected::line(30.5, 23.5, 30.5, 29.5), Expected::circle(50.5, 26.5, 3),
                  Expected::line(47.5, 26.5, 53.5, 26.5), Expected::line(50.5, 23.5, 50.5, 29.5),
                  // the triangle of the body at x 20
                  Expected::line(20.5, 2.5, 32.5, 2.5), Expected::line(32.5, 2.5, 20.5, 12.5),
                  Expected::line(20.5, 12.5, 20.5, 2.5),
                  // the circle, its diameters along and across its body's turn
                  Expected::circle(44.5, 8.5, 6), Expected::line(44.5 - c30, 8.5 - s30, 44.5 + c30, 8.5 + s30),
                  Expected::line(44.5 + s30, 8.5 - c30, 44.5 - s30, 8.5 + c30)},
                 "opaque");
  expectOutlines(pixels, translucent,
                 {// the sensor box and the link between its bodies
                  Expected::line(2.5, 36.5, 14.5, 36.5), Expected::line(14.5, 36.5, 14.5, 44.5),
                  Expected::line(14.5, 44.5, 2.5, 44.5), Expected::line(2.5, 44.5, 2.5, 36.5),
                  Expected::line(30.5, 40.5, 50.5, 40.5)},
                 "translucent");
  EXPECT_EQ(pixels.count(kBlack) + pixels.count(opaque) + pixels.count(translucent), size_t(64 * 48));
  EXPECT_EQ(pixels.at(8, 6), kBlack);    // inside the box
  EXPECT_EQ(pixels.at(46, 11), kBlack);  // inside the circle, off its diameters

  // Two draws, the translucent list first, each of two vertices per line.
  qv::PhysicsLineLists lists;
  qv::collectPhysicsLines(qv::physicsState.physicsSpace, lists);
  EXPECT_EQ(lists.translucent.size(), 5u);
  EXPECT_EQ(recordedDraws, (std::vector<uint32_t>{uint32_t(2 * lists.translucent.size()),
                                                  uint32_t(2 * lists.opaque.size())}));
}

TEST_F(PhysicsLinesDrawing, OneListIsOneDrawThroughTheMatrixAndNoMaterialDrawsNothing) {
  // An empty space records nothing.
  CanvasPixels pixels = drawLines(16, 16, "pushMaterial(lines)");
  EXPECT_TRUE(recordedDraws.empty());
  EXPECT_EQ(pixels.count(kBlack), 16u * 16u);

  ASSERT_EQ(run("addShapes(active(makeBody{type = BODY_STATIC}), {SHAPE_BOX, 0.5, 0.5, 6.5, 4.5})"), "");
  pixels = drawLines(16, 16, "pushMaterial(lines) translateMatrix(4, 8)");
  EXPECT_EQ(recordedDraws, (std::vector<uint32_t>{8}));
  const Rgba white{1, 1, 1, 1};
  expectOutlines(pixels, white,
                 {Expected::line(4.5, 8.5, 10.5, 8.5), Expected::line(10.5, 8.5, 10.5, 12.5),
                  Expected::line(10.5, 12.5, 4.5, 12.5), Expected::line(4.5, 12.5, 4.5, 8.5)},
                 "moved by the matrix");

  // Without a material the lines are not drawn, and nothing breaks.
  pixels = drawLines(16, 16, "");
  EXPECT_TRUE(recordedDraws.empty());
  EXPECT_EQ(pixels.count(kBlack), 16u * 16u);
}

}  // namespace
