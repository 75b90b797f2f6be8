#pragma once
// Drawing tests on the software device: the renderer with the engine's built-in shapers,
// painters and materials (from "c2.qva", loaded by loader threads), canvases to draw into
// from C++ or from Lua, and their pixels read back exactly.
//
// How to use:
//   class MyDrawing : public qvtest::DrawingTest {};
//   TEST_F(MyDrawing, Something) {
//     qv::Canvas* canvas = makeCanvas(8, 4);            // a 2D canvas, background 0
//     ASSERT_TRUE(loadMaterials({"*Solid"}));            // optional: C++ draws
//     lua("pushCanvas(...) ... popCanvas()") or beginDrawing(canvas) ... endDrawing();
//     qvtest::CanvasPixels pixels = readCanvas(*canvas); // its last finished frame
//     EXPECT_EQ(pixels.at(0, 0), (qvtest::Rgba{1, 0, 0, 1}));  // x, y from the bottom left
//   }
// Canvases are 32-bit float RGBA, so values compare exactly; use nearest sampling and 1:1
// draws for texel-exact pictures. `luaCanvas(name)` hands a Canvas made by a script's
// makeCanvas (a global of that name) to the C++ side.

#include <initializer_list>
#include <string>
#include <vector>

#include "support/vulkan_display.h"

struct lua_State;

namespace qv {
struct Canvas;
struct GpuImage;
struct Material;
}  // namespace qv

namespace qvtest {

struct Rgba {
  float r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rgba& colour);

struct CanvasPixels {
  std::uint32_t width = 0, height = 0;
  std::vector<float> rgba;  // memory order: the bottom row first, as drawn
  // The pixel at drawing coordinates (x right, y up from the bottom left).
  Rgba at(std::uint32_t x, std::uint32_t y) const;
  // How many pixels have exactly this colour.
  std::size_t count(const Rgba& colour) const;
};

class DrawingTest : public GraphicsTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Loads the named materials (short built-in names or JSON definitions); false when one
  // failed. material() gives a loaded one.
  bool loadMaterials(std::initializer_list<const char*> names);
  qv::Material* material(const std::string& name);

  qv::Canvas* makeCanvas(int width, int height, Rgba background = {});
  // Draws go into `canvas` between these two (a push and a pop).
  void beginDrawing(qv::Canvas* canvas);
  void endDrawing();
  CanvasPixels readCanvas(qv::Canvas& canvas);
  // Runs `code` inside pushCanvas(c) ... popCanvas() on a fresh canvas and reads it back.
  CanvasPixels draw(int width, int height, const std::string& code, Rgba background = {});
  // Any image of the canvases' format (32-bit float RGBA) that is ready for sampling on
  // the graphics queue, such as a chunk image's texture; pending work runs first.
  CanvasPixels readImage(qv::GpuImage& image, std::uint32_t width, std::uint32_t height);

  // A Lua state with the graphics globals and the resource globals; "" or the error.
  std::string lua(const std::string& code);
  qv::Canvas* luaCanvas(const std::string& global);
  lua_State* L = nullptr;

 private:
  std::vector<qv::Canvas*> canvases_;
};

}  // namespace qvtest
