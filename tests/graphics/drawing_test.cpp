// The drawing globals as scripts call them, read back pixel for pixel on the software
// device: primitives, images and canvases, dyes, the matrix, scissor, sampler and
// material stacks.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "graphics/canvas.h"
#include "graphics/image_file.h"
#include "graphics/image_kind.h"
#include "graphics/lua_draw_call.h"
#include "graphics/lua_primitives.h"
#include "graphics/vulkan/texture_image.h"
#include "resources/archive_writer.h"
#include "resources/game_sources.h"
#include "resources/lua_resources.h"
#include "resources/resource_key.h"
#include "resources/resource_registry.h"
#include "support/canvas_readback.h"
#include "support/engine_run.h"
#include "support/log_capture.h"
#include "support/pack_run.h"
#include "support/recorded_draws.h"

namespace {
namespace fs = std::filesystem;

using qvtest::CanvasPixels;
using qvtest::Rgba;

constexpr Rgba kBlack{0, 0, 0, 0};
constexpr Rgba kWhite{1, 1, 1, 1};
constexpr Rgba kRed{1, 0, 0, 1};
constexpr Rgba kGreen{0, 1, 0, 1};
constexpr Rgba kBlue{0, 0, 1, 1};

// Blue, green, red, alpha bytes.
std::vector<uint8_t> bgra(std::initializer_list<Rgba> pixels) {
  std::vector<uint8_t> out;
  for (const Rgba& p : pixels)
    for (float v : {p.b, p.g, p.r, p.a}) out.push_back(uint8_t(v * 255));
  return out;
}

class Drawing : public qvtest::DrawingTest {
 protected:
  void SetUp() override {
    DrawingTest::SetUp();
    qv::registerPrimitivesApi(L);
    // The test images: "quad" 2 x 2 (row 0 red, green; row 1 blue, white) and "pair" 2 x 1.
    std::vector<qv::ArchiveFile> files;
    auto add = [&files](const char* name, const std::vector<uint8_t>& pixels, uint32_t w, uint32_t h) {
      files.push_back({std::stoull(qv::hashResourceKey(qv::imageKeyText(name, {}))),
                       qv::encodeImageFile(pixels.data(), w, h), name});
    };
    add("quad", bgra({kRed, kGreen, kBlue, kWhite}), 2, 2);
    add("pair", bgra({kRed, kBlue}), 2, 1);
    std::string archive, error;
    ASSERT_TRUE(qv::buildArchive(std::move(files), archive, error)) << error;
    qvtest::writeFile(folder_.path() / "images.qva", archive);
    ASSERT_TRUE(qv::mountGameSource((folder_.path() / "images.qva").string()));
    qv::registerImageKind();
    for (const char* name : {"quad", "pair", "missing"}) {
      qv::pushResourceHandle(L, qv::findOrCreateResource("Image", name));
      lua_setglobal(L, name);
    }
  }
  qvtest::TempFolder folder_;
};

TEST_F(Drawing, RectanglesPointsBlitsAndShapes) {
  ASSERT_EQ(lua(R"(solid = testMaterial("*Solid2D"); points = testMaterial("*Points2D"))"), "");
  CanvasPixels p = draw(8, 8, "pushMaterial(solid); drawRectangle(1, 2, 3, 2); drawRectangleMany(0, 0, 8, 8, 0)");
  EXPECT_EQ(p.count(kWhite), 6u);
  EXPECT_EQ(p.at(1, 2), kWhite);
  EXPECT_EQ(p.at(3, 3), kWhite);
  EXPECT_EQ(p.at(4, 3), kBlack);

  p = draw(8, 8, "pushMaterial(points); drawPoint(2.5, 5.5); drawPointMany(6.5, 1.5, 3)");
  EXPECT_EQ(p.count(kWhite), 2u);
  EXPECT_EQ(p.at(2, 5), kWhite);
  EXPECT_EQ(p.at(6, 1), kWhite);

  // A blit covers whole pixels from its first corner to its second whatever the matrix.
  p = draw(8, 8, "pushMaterial(solid); translateMatrix(3, 3); scaleMatrix(5, 5); blitRectangle(1.7, 2.2, 5.9, 5.0)");
  EXPECT_EQ(p.count(kWhite), 12u);
  EXPECT_EQ(p.at(1, 2), kWhite);
  EXPECT_EQ(p.at(4, 4), kWhite);
  EXPECT_EQ(p.at(5, 4), kBlack);

  p = draw(8, 8, "pushMaterial(solid); drawShape({0, 0, 0, 4, 4, 4, 4, 0}); drawShapeMany({5, 5, 5, 6, 6, 6}, 0)");
  EXPECT_EQ(p.count(kWhite), 16u);

  const std::pair<const char*, const char*> bad[] = {{"drawShape({0, 0, 10})", "drawShape"},
                                                     {"drawShape(setmetatable({0, 0, 1, 1}, {}))", "drawShape"},
                                                     {"drawShape(5)", "drawShape"},
                                                     {"drawTexturedShape({0, 0, 1, 1}, {0, 0})", "drawTexturedShape"},
                                                     {"drawShapeMany({1}, 3)", "drawShapeMany"}};
  for (const auto& [code, function] : bad) EXPECT_EQ(lua(code), std::string("test:1: ") + function + ": bad shape") << code;
}

TEST_F(Drawing, CirclesAndEllipses) {
  ASSERT_EQ(lua(R"(solid = testMaterial("*Solid2D"); strip = testMaterial("*LineStrip2D"))"), "");
  // 0.9 is two segments: nothing; a filled circle of radius 3 at (4, 4).
  CanvasPixels p = draw(9, 9, "pushMaterial(solid); drawCircle(0.9); drawCircleAt(3, 4.5, 4.5)");
  EXPECT_GT(p.count(kWhite), 20u);
  EXPECT_EQ(p.at(4, 4), kWhite);
  EXPECT_EQ(p.at(2, 4), kWhite);
  EXPECT_EQ(p.at(0, 0), kBlack);
  EXPECT_EQ(p.at(8, 8), kBlack);

  // A flat ellipse: wide, one pixel row high.
  p = draw(16, 8, "pushMaterial(solid); drawEllipseAt(6, 1, 8, 4)");
  EXPECT_EQ(p.at(3, 4), kWhite);
  EXPECT_EQ(p.at(8, 6), kBlack);
  // A line-strip outline is closed and hollow.
  p = draw(16, 16, "pushMaterial(strip); drawCircleAt(6, 8, 8)");
  EXPECT_GT(p.count(kWhite), 20u);
  EXPECT_EQ(p.at(8, 8), kBlack);
  p = draw(8, 8, "pushMaterial(strip); drawRectangle(1.5, 1.5, 4, 3)");
  EXPECT_EQ(p.at(3, 3), kBlack);
  EXPECT_EQ(p.at(1, 3), kWhite);  // the closing side, through the fifth vertex
}

TEST_F(Drawing, DyesTellRowsFromColumns) {
  ASSERT_EQ(lua(R"(dyed = testMaterial("*DyedSolid2D"); plain = testMaterial("*Solid2D"))"), "");
  struct Case {
    const char* code;
    Rgba colour;
  } cases[] = {
      {"scaleDye(1, 0.5, 0.5, 0.5)", {0.5f, 0.25f, 0.25f, 0.5f}},
      {"scaleDyeAlt(1, 0.5, 0.5, 0.5)", {0.5f, 0.25f, 0.25f, 0.5f}},
      // Red goes to red and green: the rows and the columns scales differ.
      {"setDye({0.5, 0.5, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 1,  0, 0, 0, 0}); scaleDyeAdd(1, 0.5, 1, 1)",
       {0.5f, 0.25f, 0, 1}},
      {"setDye({0.5, 0.5, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 1,  0, 0, 0, 0}); scaleDyeAddAlt(0.5, 1, 1, 1)",
       {0.25f, 0.25f, 0, 1}},
      {"opacifyDye(0.5); brightenDye(0.25, 0, 0, 0.25)", {0.75f, 0.5f, 0.5f, 0.75f}},
      {"saturateDye(0)", {1, 1, 1, 1}},
      {"pushDye(); scaleDyeAdd(0, 0, 0, 1); popDye(); popDye()", kWhite},
      {"setDye({})", kBlack},
  };
  for (const Case& c : cases) {
    CanvasPixels p = draw(2, 2, std::string("pushMaterial(dyed); ") + c.code + "; drawRectangle(0, 0, 2, 2)");
    EXPECT_EQ(p.at(1, 1), c.colour) << c.code;
  }
  // A painter without dye support draws the same whatever the dye.
  EXPECT_EQ(draw(2, 2, "pushMaterial(plain); scaleDyeAdd(0, 0, 0, 0); drawRectangle(0, 0, 2, 2)").at(0, 0), kWhite);

  ASSERT_EQ(lua(R"(
    local c = makeCanvas(1, 1); pushCanvas(c)
    local d = getDye(); assert(#d == 20 and d[1] == 1 and d[6] == 1 and d[17] == 0, "identity")
    scaleDye(1, 0.5, 0.5, 0.5); d = getDye(); assert(d[1] == 0.5 and d[6] == 0.25 and d[16] == 0.5)
    popCanvas()
    local a, b, c2 = linearToSrgb(0, 1, 0.5)
    assert(a == 0 and math.abs(b - 1) < 1e-12 and math.abs(c2 - 0.7353569830524495) < 1e-9)
    assert(select("#", srgbToLinear()) == 0)
  )"),
            "");
}

TEST_F(Drawing, MatrixScissorsAndTheirErrors) {
  ASSERT_EQ(lua(R"(solid = testMaterial("*Solid2D"))"), "");
  // A quarter turn about (4, 4): the 2 x 1 rectangle points up.
  CanvasPixels p = draw(8, 8, "pushMaterial(solid); translateMatrix(4, 4); rotateMatrix(math.pi / 2); drawRectangle(0, 0, 2, 1)");
  EXPECT_EQ(p.count(kWhite), 2u);
  EXPECT_EQ(p.at(3, 4), kWhite);
  EXPECT_EQ(p.at(3, 5), kWhite);
  // Sheared: up becomes (1, 1), so the rectangle leans right.
  p = draw(8, 8, "pushMaterial(solid); shearMatrix(1, 0); drawRectangle(0, 0, 2, 4)");
  EXPECT_EQ(p.at(1, 0), kWhite);
  EXPECT_EQ(p.at(4, 3), kWhite);
  EXPECT_EQ(p.at(0, 3), kBlack);

  ASSERT_EQ(lua(R"(
    local c = makeCanvas(4, 4); pushCanvas(c)
    popMatrix()
    pushMatrix(); translateMatrix(5, 0); popMatrix()
    local m = getMatrix(); assert(#m == 12 and m[1] == 1 and m[10] == 0 and m[9] == 1)
    shearMatrix(1, 0); m = getMatrix(); assert(m[4] == 1 and m[5] == 1 and m[1] == 1 and m[2] == 0)
    scaleMatrix(2, 3); local x, y, z = getMatrixRight(); assert(x == 2 and y == 0 and z == 0)
    popCanvas()
  )"),
            "");

  // The scissor rule's quirk: a rectangle sticking out on the left keeps its whole width.
  p = draw(8, 8, "pushMaterial(solid); pushScissors(-2, 0, 4, 8); drawRectangle(0, 0, 8, 8)");
  EXPECT_EQ(p.count(kWhite), 32u);
  EXPECT_EQ(p.at(3, 0), kWhite);
  EXPECT_EQ(p.at(4, 0), kBlack);
  // Rows count from the canvas's first memory row, its bottom row; fractions are cut; a pop
  // restores the base.
  p = draw(8, 8, "pushMaterial(solid); pushScissors(1.9, 0.9, 2.5, 1.5); drawRectangle(0, 0, 8, 8); popScissors(); popScissors(); drawRectangle(6, 0, 1, 1)");
  EXPECT_EQ(p.count(kWhite), 3u);
  EXPECT_EQ(p.at(1, 0), kWhite);
  EXPECT_EQ(p.at(2, 0), kWhite);
  EXPECT_EQ(p.at(6, 0), kWhite);

  // A call that pushes a matrix level checks its arguments first: an error leaves none.
  qv::Canvas* canvas = makeCanvas(2, 2);
  beginDrawing(canvas);
  for (const char* bad : {"drawImageAt(5, 1, 1)", "drawImagePartAt({}, 0, 0, 1, 1, 1, 1)", "drawCanvasAt(nil, 1, 1)",
                          "drawCanvasPartAt(solid, 0, 0, 1, 1, 2, 2)", "pushMaterial(quad)", "pushSampler(5)"})
    EXPECT_NE(lua(bad).find("but expected"), std::string::npos) << bad;
  EXPECT_EQ(canvas->matrixStack.size(), 1u);
  EXPECT_EQ(canvas->materialStack.size(), 1u);
  endDrawing();
}

TEST_F(Drawing, ImagesCanvasesAndSamplers) {
  ASSERT_EQ(lua(R"(tex = testMaterial("*Texture2D"); dyedTex = testMaterial("*DyedTexture2D"); strips = testMaterial("*TriangleStripTexture2D"))"), "");
  // Row 0 of the image is the bottom row of the picture.
  CanvasPixels p = draw(6, 6, "pushMaterial(tex); drawImage(quad); drawImageAt(quad, 3, 4); drawImageMany(missing, 3)");
  EXPECT_EQ(p.at(0, 0), kRed);
  EXPECT_EQ(p.at(1, 0), kGreen);
  EXPECT_EQ(p.at(0, 1), kBlue);
  EXPECT_EQ(p.at(1, 1), kWhite);
  EXPECT_EQ(p.at(3, 4), kRed);
  EXPECT_EQ(p.at(4, 5), kWhite);
  EXPECT_EQ(p.count(kBlack), 36u - 8u);
  // A part draw between two whole draws of the same image: the second whole draw binds
  // the image's own quad again and shows the whole picture, not the part.
  p = draw(6, 6, "pushMaterial(tex); drawImage(quad); drawImagePart(quad, 0, 0, 1, 1); drawImageAt(quad, 3, 4)");
  EXPECT_EQ(p.at(0, 0), kRed);
  EXPECT_EQ(p.at(1, 1), kWhite);
  EXPECT_EQ(p.at(3, 4), kRed);
  EXPECT_EQ(p.at(4, 4), kGreen);
  EXPECT_EQ(p.at(3, 5), kBlue);
  EXPECT_EQ(p.at(4, 5), kWhite);
  EXPECT_EQ(p.count(kBlack), 36u - 8u);

  // A part: the right column, at (2, 2). A part given right to left lies left of its
  // origin, its texture coordinates running the other way.
  p = draw(6, 6, "pushMaterial(tex); drawImagePartAt(quad, 1, 0, 2, 2, 2, 2); drawImagePartAt(quad, 2, 0, 0, 1, 2, 0)");
  EXPECT_EQ(p.at(2, 2), kGreen);
  EXPECT_EQ(p.at(2, 3), kWhite);
  EXPECT_EQ(p.at(0, 0), kRed);
  EXPECT_EQ(p.at(1, 0), kGreen);
  EXPECT_EQ(p.count(kBlack), 36u - 4u);

  // Dyed and textured shapes.
  p = draw(4, 4, "pushMaterial(dyedTex); scaleDyeAdd(0.5, 1, 1, 1); drawImage(pair)");
  EXPECT_EQ(p.at(0, 0), (Rgba{0.5f, 0, 0, 1}));
  EXPECT_EQ(p.at(1, 0), kBlue);
  // A textured shape samples the material's own images.
  p = draw(4, 4, "pushMaterial(strips); setPainterImagesHere({Texture = quad}); "
                 "drawTexturedShape({0, 0, 0, 2, 2, 0, 2, 2}, {0, 0, 0, 1, 1, 0, 1, 1})");
  EXPECT_EQ(p.at(0, 0), kRed);
  EXPECT_EQ(p.at(1, 1), kWhite);

  // Nearest sampling keeps texels whole; a linear sampler blends where two meet.
  p = draw(8, 1, "pushMaterial(tex); scaleMatrix(4, 1); drawImage(pair)");
  EXPECT_EQ(p.at(2, 0), kRed);
  EXPECT_EQ(p.at(5, 0), kBlue);
  p = draw(8, 1, "pushMaterial(tex); pushSampler(getSampler({filter = true, clamp = true})); scaleMatrix(4, 1); drawImage(pair)");
  EXPECT_EQ(p.at(0, 0), kRed);  // clamped to the edge texel
  EXPECT_GT(p.at(3, 0).b, 0.0f);
  EXPECT_GT(p.at(3, 0).r, 0.0f);
  ASSERT_EQ(lua(R"(
    assert(getSampler() ~= nil)
    local a, b = getSampler(), getSampler({})
    -- The same cached sampler behind both handles.
    c = makeCanvas(2, 2, {bgColor = {0, 1, 0, 1}})
  )"),
            "");

  // A canvas drawn right after it was made shows its background.
  p = draw(4, 4, "pushMaterial(tex); drawCanvasAt(c, 1, 1); drawCanvasPart(c, 0, 0, 1, 1)");
  EXPECT_EQ(p.at(1, 1), kGreen);
  EXPECT_EQ(p.at(2, 2), kGreen);
  EXPECT_EQ(p.at(0, 0), kGreen);
  EXPECT_EQ(p.at(3, 0), kBlack);

  ASSERT_EQ(lua(R"(
    local w, h = getImageSize(quad); assert(w == 2 and h == 2)
    assert(getImageWidth(pair) == 2 and getImageHeight(pair) == 1)
    w, h = getImageSize(missing); assert(w == 1 and h == 1, "an image that is not loaded is 1 x 1")
  )"),
            "");
}

// A canvas drawn 1:1 into another reproduces its memory exactly, whole and in parts, and
// an image drawn into it keeps its rows where drawing coordinates put them: canvases keep
// their rows in the order images do, so neither shows the other upside down.
TEST_F(Drawing, CanvasesDrawnIntoCanvasesKeepTheirPixels) {
  // Every pixel of the 3 x 3 source differs from its mirror images in x and in y.
  ASSERT_EQ(lua(R"(
    tex = testMaterial("*Texture2D")
  )"),
            "");
  ASSERT_EQ(lua(R"(
    src = makeCanvas(3, 3, {bgColor = {1, 1, 0, 1}})
    pushCanvas(src); pushMaterial(tex); drawImage(quad); drawImageAt(pair, 1, 2); popMaterial(); popCanvas()
  )"),
            "");
  qv::Canvas* source = luaCanvas("src");
  ASSERT_NE(source, nullptr);
  const CanvasPixels original = readCanvas(*source);
  ASSERT_EQ(original.at(0, 0), kRed);
  ASSERT_EQ(original.at(0, 1), kBlue);
  ASSERT_EQ(original.at(2, 2), kBlue);
  ASSERT_EQ(original.at(2, 0), (Rgba{1, 1, 0, 1}));

  for (const char* whole : {"drawCanvas(src)", "drawCanvasAt(src, 0, 0)", "drawCanvasMany(src, 1)",
                            "drawCanvasPart(src, 0, 0, 3, 3)"}) {
    const CanvasPixels copy = draw(3, 3, std::string("pushMaterial(tex); ") + whole);
    EXPECT_EQ(copy.rgba, original.rgba) << whole;
  }

  // Parts: the corners in canvas pixels from the bottom left, placed at (x, y).
  struct Part {
    int x1, y1, x2, y2, x, y;
  };
  for (const Part& c : {Part{1, 0, 3, 2, 0, 0}, Part{0, 1, 2, 3, 1, 1}, Part{1, 1, 2, 3, 2, 0}}) {
    const std::string code = "pushMaterial(tex); drawCanvasPartAt(src, " + std::to_string(c.x1) + ", " +
                             std::to_string(c.y1) + ", " + std::to_string(c.x2) + ", " + std::to_string(c.y2) + ", " +
                             std::to_string(c.x) + ", " + std::to_string(c.y) + ")";
    const CanvasPixels copy = draw(3, 3, code);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 3; ++x) {
        const int sx = x - c.x + c.x1, sy = y - c.y + c.y1;
        const bool inside = sx >= c.x1 && sx < c.x2 && sy >= c.y1 && sy < c.y2;
        EXPECT_EQ(copy.at(x, y), inside ? original.at(sx, sy) : kBlack) << code << " at " << x << ", " << y;
      }
  }
}

// A light map as materials.md draws one: lights added into a canvas (a dye that makes their
// alpha 0 adds them under the Clear blend) sum past 1.0, kept as floats; drawn through a dye
// that turns its luminance L into alpha 1 - L and its colour into 0, the canvas multiplies
// what is under it by L, brightening it where L is above 1.
TEST_F(Drawing, ACanvasKeepsLightPastOneAndMultipliesByItsLuminanceThroughADye) {
  ASSERT_EQ(lua(R"(shapes = testMaterial("*ClearDyedSolid2D"); picture = testMaterial("*ClearDyedTexture2D"))"), "");
  // Pixel 0 ambient only, 1 one light, 2 two lights, 3 three; a red light (0.75, 0, 0) at 4.
  ASSERT_EQ(lua(R"(
    light = makeCanvas(5, 1, {bgColor = {0.25, 0.25, 0.25, 1}})
    pushCanvas(light); pushMaterial(shapes); pushDye(); scaleDyeAdd(0.75, 0.75, 0.75, 0)
    drawRectangle(1, 0, 3, 1); drawRectangle(2, 0, 2, 1); drawRectangle(3, 0, 1, 1)
    scaleDyeAdd(1, 0, 0, 1); drawRectangle(4, 0, 1, 1)
    popDye(); popMaterial(); popCanvas()
  )"),
            "");
  qv::Canvas* light = luaCanvas("light");
  ASSERT_NE(light, nullptr);
  const CanvasPixels map = readCanvas(*light);
  EXPECT_EQ(map.at(0, 0), (Rgba{0.25f, 0.25f, 0.25f, 1}));
  EXPECT_EQ(map.at(1, 0), (Rgba{1, 1, 1, 1}));
  EXPECT_EQ(map.at(2, 0), (Rgba{1.75f, 1.75f, 1.75f, 1}));
  EXPECT_EQ(map.at(3, 0), (Rgba{2.5f, 2.5f, 2.5f, 1}));
  EXPECT_EQ(map.at(4, 0), (Rgba{1, 0.25f, 0.25f, 1}));

  const CanvasPixels lit = draw(5, 1, R"(
    pushMaterial(shapes); pushDye(); scaleDye(0.5, 0.3, 0.2, 1); drawRectangle(0, 0, 5, 1); popDye(); popMaterial()
    pushMaterial(picture); pushDye()
    setDye({0, 0, 0, -0.2126,  0, 0, 0, -0.7152,  0, 0, 0, -0.0722,  0, 0, 0, 0,  0, 0, 0, 1})
    drawCanvas(light); popDye(); popMaterial())");
  const float luminance[5] = {0.25f, 1, 1.75f, 2.5f, 0.2126f + 0.25f * (0.7152f + 0.0722f)};
  for (int x = 0; x < 5; ++x) {
    const Rgba got = lit.at(x, 0);
    const float l = luminance[x];
    EXPECT_NEAR(got.r, 0.5f * l, 1e-5f) << x;
    EXPECT_NEAR(got.g, 0.3f * l, 1e-5f) << x;
    EXPECT_NEAR(got.b, 0.2f * l, 1e-5f) << x;
    EXPECT_NEAR(got.a, 1, 1e-5f) << x;
  }
}

// Thousands of draws in one render: each takes its own copy of the matrix (and of the dye)
// while the uniform ring moves on through several buffers, so every image lands where its
// own call put it, in its own colour.
TEST_F(Drawing, ManyDrawsKeepTheirOwnMatrixAndDye) {
  ASSERT_EQ(lua(R"(tex = testMaterial("*Texture2D"); dyedTex = testMaterial("*DyedTexture2D"))"), "");
  CanvasPixels p = draw(64, 64, R"(
    pushMaterial(tex)
    for y = 0, 63 do for x = 0, 62, 2 do drawImageAt(pair, x, y) end end
  )");
  EXPECT_EQ(p.count(kRed), 2048u);
  EXPECT_EQ(p.count(kBlue), 2048u);
  EXPECT_EQ(p.at(62, 63), kRed);
  EXPECT_EQ(p.at(63, 63), kBlue);

  // Odd rows halve red, and the material changes back and forth between rows.
  p = draw(64, 64, R"(
    for y = 0, 63 do
      pushMaterial(y % 4 < 2 and dyedTex or tex)
      pushDye()
      if y % 2 == 1 then scaleDyeAdd(0.5, 1, 1, 1) end
      for x = 0, 62, 2 do drawImageAt(pair, x, y) end
      popDye()
      popMaterial()
    end
  )");
  const Rgba halfRed{0.5f, 0, 0, 1};
  EXPECT_EQ(p.count(kBlue), 2048u);
  EXPECT_EQ(p.count(halfRed), 16u * 32u);
  EXPECT_EQ(p.count(kRed), 48u * 32u);
  EXPECT_EQ(p.at(0, 1), halfRed);
  EXPECT_EQ(p.at(0, 3), kRed);  // plain texture: the dye does not reach it
  EXPECT_EQ(p.at(60, 61), halfRed);
}

// A "Many" count is recorded as the draw's instance count, truncated, up to the largest a
// draw holds (4294967295). One beyond that, an infinity among them, cannot be meant: it
// draws nothing (recorded as the largest count, such a draw kept the device busy for
// hours) and the warning names the place, the function and the count. The draws are
// passed on with one instance, so the largest count costs no time here.
TEST_F(Drawing, ManyCountsADrawCannotHoldDrawNothingAndAreNamed) {
  ASSERT_EQ(lua(R"(solid = testMaterial("*Solid2D"); points = testMaterial("*Points2D")
                   tex = testMaterial("*Texture2D"); strips = testMaterial("*TriangleStripTexture2D")
                   src = makeCanvas(2, 2))"),
            "");
  const std::pair<const char*, const char*> calls[] = {
      {"pushMaterial(solid)", "drawRectangleMany(0, 0, 2, 2, N)"},
      {"pushMaterial(points)", "drawPointMany(0.5, 0.5, N)"},
      {"pushMaterial(solid)", "drawCircleMany(3, N)"},
      {"pushMaterial(solid)", "drawEllipseMany(3, 2, N)"},
      {"pushMaterial(solid)", "drawSmartCircleMany(3, N)"},
      {"pushMaterial(solid)", "drawShapeMany({0, 0, 0, 2, 2, 2}, N)"},
      {"pushMaterial(strips); setPainterImagesHere({Texture = quad})",
       "drawTexturedShapeMany({0, 0, 0, 2, 2, 2}, {0, 0, 0, 1, 1, 1}, N)"},
      {"pushMaterial(solid)", "blitRectangleMany(0, 0, 2, 2, N)"},
      {"pushMaterial(tex)", "drawImageMany(quad, N)"},
      {"pushMaterial(tex)", "drawImagePartMany(quad, 0, 0, 1, 1, N)"},
      {"pushMaterial(tex)", "drawCanvasMany(src, N)"},
      {"pushMaterial(tex)", "drawCanvasPartMany(src, 0, 0, 1, 1, N)"},
  };
  struct Count {
    const char* lua;
    uint32_t recorded;  // 0: nothing is drawn
    const char* named;  // in the warning, or null for none
  };
  const Count counts[] = {{"4294967295", 4294967295u, nullptr}, {"2.9", 2, nullptr},
                          {"0.9", 0, nullptr},                  {"4294967296", 0, "4294967296"},
                          {"1e308", 0, "1e+308"},               {"math.huge", 0, "inf"},
                          {"'1e308'", 0, "1e+308"}};
  qv::Canvas* canvas = makeCanvas(4, 4);
  ASSERT_NE(canvas, nullptr);
  qvtest::LogCapture log;
  beginDrawing(canvas);
  for (const auto& [material, call] : calls) {  // the material on top, and the call
    const std::string name = std::string(call).substr(0, std::string(call).find('('));
    for (const Count& count : counts) {
      std::string code = std::string(material) + "\n" + call;
      code.replace(code.rfind('N'), 1, count.lua);  // every call ends with its count
      log.clear();
      qvtest::RecordedDraws draws;
      ASSERT_EQ(lua(code), "") << code;
      const std::vector<uint32_t> expected =
          count.recorded ? std::vector<uint32_t>{count.recorded} : std::vector<uint32_t>{};
      EXPECT_EQ(draws.instanceCounts, expected) << code;
      if (count.named) {
        EXPECT_NE(log.text().find("test:2: " + name + ": the instance count " + count.named +
                                  " is more than a draw can hold (4294967295); nothing is drawn"),
                  std::string::npos)
            << code << "\n" << log.text();
      } else {
        EXPECT_EQ(log.text().find("instance count"), std::string::npos) << code << "\n" << log.text();
      }
    }
  }
  endDrawing();
}

// A canvas is drawn the way up it was drawn, whole and in parts.
TEST_F(Drawing, ACanvasShowsUprightWholeAndInParts) {
  ASSERT_EQ(lua(R"(
    tex = testMaterial("*Texture2D"); solid = testMaterial("*Solid2D")
    c = makeCanvas(2, 2)
  )"),
            "");
  // Its bottom left pixel white, the rest of it clear.
  ASSERT_EQ(lua("pushCanvas(c); pushMaterial(solid); drawRectangle(0, 0, 1, 1); popCanvas()"), "");
  CanvasPixels p = draw(6, 4, "pushMaterial(tex); drawCanvas(c); drawCanvasPartAt(c, 0, 0, 1, 2, 4, 0)");
  EXPECT_EQ(p.at(0, 0), kWhite);
  EXPECT_EQ(p.at(0, 1), kBlack);
  EXPECT_EQ(p.at(1, 0), kBlack);
  EXPECT_EQ(p.at(4, 0), kWhite);  // the left column's lower half
  EXPECT_EQ(p.at(4, 1), kBlack);
  EXPECT_EQ(p.count(kWhite), 2u);
}

TEST_F(Drawing, SamplerHandlesAndTheMaterialStack) {
  qv::Canvas* canvas = makeCanvas(2, 2);
  beginDrawing(canvas);
  ASSERT_EQ(lua(R"(
    s1, s2, s3 = getSampler(), getSampler({}), getSampler({filter = true, anisotropy = 16})
    pushSampler(s1); pushSampler(s3); setSampler(s2)
  )"),
            "");
  lua_getglobal(L, "s1");
  lua_getglobal(L, "s2");
  lua_getglobal(L, "s3");
  auto pointer = [this](int index) { return *static_cast<void**>(lua_touserdata(L, index)); };
  EXPECT_EQ(pointer(-3), pointer(-2));
  EXPECT_NE(pointer(-3), pointer(-1));
  lua_pop(L, 3);
  ASSERT_EQ(canvas->samplerStack.size(), 3u);
  EXPECT_EQ(canvas->samplerStack[2], canvas->samplerStack[1]);
  ASSERT_EQ(lua("popSampler(); popSampler(); popSampler(); popSampler()"), "");
  EXPECT_EQ(canvas->samplerStack.size(), 1u);

  // popMaterial takes an empty entry off again.
  // A material that is not loaded (here: it never will be) pushes an empty entry.
  qv::Resource* pending = qv::findOrCreateResource("Material", R"({"shaper":"*Missing"})");
  qv::pushResourceHandle(L, pending);
  lua_setglobal(L, "pending");
  lua_getglobal(L, "pushMaterial");
  lua_getglobal(L, "pending");
  ASSERT_EQ(lua_pcall(L, 1, 0, 0), LUA_OK);
  ASSERT_EQ(canvas->materialStack.size(), 2u);
  EXPECT_EQ(canvas->materialStack.back(), nullptr);
  ASSERT_EQ(lua("popMaterial(); popMaterial()"), "");
  EXPECT_EQ(canvas->materialStack.size(), 1u);
  endDrawing();
}

// Images and canvases bound into a material's painter slot belong to the pair of material
// and canvas; a bound canvas is its last finished picture; every slot holds one use of
// what it shows, given back when the slot is bound again.
TEST_F(Drawing, StageImagesAndCanvasesPerCanvas) {
  ASSERT_EQ(lua(R"(
    strips = testMaterial("*TriangleStripTexture2D"); solid = testMaterial("*Solid2D")
  )"),
            "");
  ASSERT_EQ(lua(R"(
    one, two, three = makeCanvas(2, 2), makeCanvas(2, 2), makeCanvas(2, 2)
    -- A blue canvas rendered white once: its next frame targets still hold the blue.
    src = makeCanvas(2, 2, {bgColor = {0, 0, 1, 1}})
    pushCanvas(src) pushMaterial(solid) drawRectangle(0, 0, 2, 2) popCanvas()
    function show(canvas, bind)
      pushCanvas(canvas)
      if bind then bind() end
      pushMaterial(strips)
      drawTexturedShape({0, 0, 0, 2, 2, 0, 2, 2}, {0, 0, 0, 1, 1, 0, 1, 1})
      popCanvas()
    end
  )"),
            "");
  auto uses = [](const char* image) {
    qv::Resource* record = qv::findOrCreateResource("Image", image);
    std::lock_guard lock(record->mutex);
    return static_cast<qv::TextureImage*>(record->loadedData)->keepAlive.users;
  };
  qv::finishPendingWork();
  const int quadUses = uses("quad");
  const int pairUses = uses("pair");
  // The sampler is the current canvas's at the call, so the binds run inside a push.
  ASSERT_EQ(lua(R"(
    pushCanvas(three)
    setPainterImages(strips, one, {Texture = quad, Unknown = pair, [1] = pair})
    setPainterImages(strips, two, {Texture = quad})
    setPainterImages(strips, two, {Texture = quad})
    setPainterImages(strips, two, {Texture = pair})
    setPainterImages(strips, one, {Texture = missing})
    setPainterCanvases(strips, three, {Texture = src})
    popCanvas()
  )"),
            "");
  qv::finishPendingWork();
  EXPECT_EQ(uses("quad"), quadUses + 1);  // one's slot; two's gave its use back
  EXPECT_EQ(uses("pair"), pairUses + 1);  // two's slot
  ASSERT_EQ(lua("show(one) show(two) show(three)"), "");
  const CanvasPixels one = readCanvas(*luaCanvas("one"));
  EXPECT_EQ(one.at(0, 0), kRed);  // an image still loading kept the bound one
  EXPECT_EQ(one.at(1, 1), kWhite);
  EXPECT_EQ(readCanvas(*luaCanvas("two")).at(1, 0), kBlue);  // pair's second texel
  EXPECT_EQ(readCanvas(*luaCanvas("three")).count(kWhite), 4u);

  // The "Here" form binds on the current canvas; a slot value of the wrong kind is the
  // argument check's error.
  ASSERT_EQ(lua("show(one, function() pushMaterial(strips) setPainterCanvasesHere({Texture = src}) popMaterial() end)"),
            "");
  EXPECT_EQ(readCanvas(*luaCanvas("one")).count(kWhite), 4u);
  for (const char* bad : {"setPainterImages(strips, one, {Texture = src})", "setPainterCanvases(strips, one, {Texture = quad})",
                          "setPainterImages(strips, one, {Texture = 5})"})
    EXPECT_NE(lua(std::string("pushCanvas(three) local ok, e = pcall(function() ") + bad +
                  " end) popCanvas() if not ok then error(e, 0) end")
                  .find("expected '"),
              std::string::npos)
        << bad;
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Draws that cannot draw what they ask say so once per material, the engine's materials
// included: a textured material for a shape (its shaper reads texture coordinates no
// shape call gives), an image slot nothing filled, and copies of a Many call through an
// engine shaper, which places every copy on the same spot.
TEST_F(Drawing, DrawsThatCannotDrawWhatTheyAskAreSaidOncePerMaterial) {
  ASSERT_EQ(lua(R"(tex = testMaterial("*Texture2D"); clearTex = testMaterial("*ClearTexture2D")
                   strips = testMaterial("*TriangleStripTexture2D"); solid = testMaterial("*Solid2D")
                   erase = testMaterial("*Erase2D"))"),
            "");
  qv::finishPendingWork();
  qvtest::LogCapture log;
  CanvasPixels p = draw(4, 4, R"(pushMaterial(clearTex)
    drawRectangle(0, 0, 2, 2); drawCircleAt(1, 2, 2); drawShape({0, 0, 0, 4, 4, 4}); blitRectangle(0, 0, 4, 4)
    drawRectangle(0, 0, 2, 2)
    popMaterial())");
  EXPECT_EQ(p.count(kBlack), 16u);
  const std::string shapes = "the Material *ClearTexture2D draws nothing: its shaper reads texture coordinates, which "
                             "the shape calls do not give (a Solid2D material draws shapes; drawTexturedShape gives "
                             "texture coordinates)";
  EXPECT_EQ(occurrences(log.text(), "WARNING: test:2: drawRectangle: " + shapes), 1u) << log.text();
  EXPECT_EQ(occurrences(log.text(), "WARNING"), 1u) << log.text();

  log.clear();
  p = draw(4, 4, R"(pushMaterial(strips)
    drawTexturedShape({0, 0, 0, 2, 2, 0, 2, 2}, {0, 0, 0, 1, 1, 0, 1, 1})
    drawTexturedShape({0, 0, 0, 2, 2, 0, 2, 2}, {0, 0, 0, 1, 1, 0, 1, 1}))");
  EXPECT_EQ(p.count(kBlack), 16u);
  EXPECT_EQ(occurrences(log.text(), "WARNING: test:2: drawTexturedShape: the Material *TriangleStripTexture2D draws "
                                    "nothing: its painter's "
                                    "image 'Texture' has no image on this canvas (setPainterImages or "
                                    "setPainterImagesHere, with an image that has loaded)"),
            1u)
      << log.text();
  EXPECT_EQ(occurrences(log.text(), "WARNING"), 1u) << log.text();

  // One copy is no spot shared; each material says it once, at its first call of more.
  log.clear();
  p = draw(4, 4, R"(pushMaterial(tex); drawImageMany(quad, 1); drawImagePartMany(quad, 0, 0, 1, 1, 3)
    drawImageMany(quad, 2); popMaterial()
    pushMaterial(solid); drawRectangleMany(2, 2, 1, 1, 2); drawRectangleMany(2, 2, 1, 1, 2))");
  EXPECT_EQ(p.at(0, 0), kRed);
  EXPECT_EQ(p.at(2, 2), kWhite);
  const std::string oneSpot = " draws every copy on one spot: the engine's shapers do not read the instance index (a "
                              "shaper of the game's own places copy i, see images.md)";
  EXPECT_EQ(occurrences(log.text(), "WARNING: test:1: drawImagePartMany: the Material *Texture2D" + oneSpot), 1u)
      << log.text();
  EXPECT_EQ(occurrences(log.text(), "WARNING: test:3: drawRectangleMany: the Material *Solid2D" + oneSpot), 1u)
      << log.text();
  EXPECT_EQ(occurrences(log.text(), "WARNING"), 2u) << log.text();

  // A picture under a material that takes no texture coordinates and reads no texture
  // (the Solid2D one left pushed from a panel) is a box of its size in the dye's colour.
  log.clear();
  p = draw(4, 4, R"(pushMaterial(solid)
    drawImageAt(quad, 1, 1); drawImagePartAt(quad, 0, 0, 1, 1, 3, 3); popMaterial()
    pushMaterial(erase); drawImage(quad); popMaterial())");
  EXPECT_EQ(p.at(2, 2), kWhite);  // the image's box, less the corner the eraser's box took
  EXPECT_EQ(p.at(1, 1), kBlack);
  EXPECT_EQ(p.at(3, 3), kWhite);  // the part's
  const std::string box = " draws the picture as a box of one colour: its shaper takes no texture coordinates and its "
                          "painter reads no texture (a Texture2D material draws images, canvases, texts and tiles)";
  EXPECT_EQ(occurrences(log.text(), "WARNING: test:2: drawImageAt: the Material *Solid2D" + box), 1u) << log.text();
  EXPECT_EQ(occurrences(log.text(), "WARNING: test:3: drawImage: the Material *Erase2D" + box), 1u) << log.text();
  EXPECT_EQ(occurrences(log.text(), "WARNING"), 2u) << log.text();
}

// uncountedMaterial(name): a handle that holds nothing, so the material never loads.
int luaUncountedMaterial(lua_State* L) {
  qv::pushUncountedResourceHandle(L, qv::findOrCreateResource("Material", luaL_checkstring(L, 1)), "Material");
  return 1;
}

// A built-in material still loading pushes an empty entry, and a canvas drawn under it
// keeps nothing: said once per material, at the first draw that meets it (not at the
// push, and not once it is covered by a loaded material), with the way to have it loaded.
TEST_F(Drawing, ADrawUnderABuiltInMaterialStillLoadingIsSaidOncePerMaterial) {
  lua_register(L, "uncountedMaterial", luaUncountedMaterial);
  ASSERT_EQ(lua(R"(solid = testMaterial("*Solid2D"); loading = uncountedMaterial("*DyedSolid2D"))"), "");
  qv::finishPendingWork();
  qvtest::LogCapture log;
  CanvasPixels p = draw(4, 4, R"(pushMaterial(loading); pushMaterial(solid); drawRectangle(0, 0, 1, 1); popMaterial()
    drawRectangle(0, 0, 4, 4)
    drawRectangle(0, 0, 4, 4); popMaterial())");
  EXPECT_EQ(p.count(kWhite), 1u);
  EXPECT_EQ(occurrences(log.text(), "WARNING: test:2: drawRectangle: the Material *DyedSolid2D is still loading: draws "
                                    "under it draw nothing until it has loaded (list it in a --uses Material "
                                    "*DyedSolid2D line to have it loaded before the script runs)"),
            1u)
      << log.text();
  EXPECT_EQ(occurrences(log.text(), "WARNING"), 1u) << log.text();

  // Inside the frame's Draw methods: a canvas of the game's (pictured once in a first Draw,
  // under a material opened there) keeps the gap, and is said once; the frame's own
  // picture is drawn again next frame, and is not.
  log.clear();
  ASSERT_EQ(lua(R"(clear = uncountedMaterial("*ClearSolid2D"); dyedClear = uncountedMaterial("*ClearDyedSolid2D"))"), "");
  qv::Canvas* frame = makeCanvas(4, 4);
  qv::Canvas* const game = qv::gameCanvas;
  qv::setFramesDrawRunning(true);
  p = draw(4, 4, "pushMaterial(clear); drawRectangle(0, 0, 4, 4)\n drawCircle(2, 2, 2); popMaterial()");
  qv::gameCanvas = frame;
  beginDrawing(frame);
  EXPECT_EQ(lua("pushMaterial(dyedClear); drawRectangle(0, 0, 4, 4); popMaterial()"), "");
  endDrawing();
  qv::gameCanvas = game;
  p = draw(4, 4, "pushMaterial(clear); drawRectangle(0, 0, 4, 4); popMaterial()");
  qv::setFramesDrawRunning(false);
  EXPECT_EQ(p.count(kWhite), 0u);
  EXPECT_EQ(occurrences(log.text(), "WARNING: test:1: drawRectangle: the Material *ClearSolid2D is still loading: "
                                    "draws under it draw nothing until it has loaded (list it in a --uses Material "
                                    "*ClearSolid2D line to have it loaded before the script runs)"),
            1u)
      << log.text();
  EXPECT_EQ(occurrences(log.text(), "WARNING"), 1u) << log.text();
}

// A game shaper's image slots: each empty one is named by its own name (the shaper's, not
// the painter's), once, and a material with two empty slots says the second once the first
// is filled. The shaper hands on texCoord, so the engine's painter serves it.
TEST_F(Drawing, AGameShapersEmptyImageSlotsAreEachNamedOnce) {
  const fs::path game = folder_.path() / "game";
  qvtest::writeFile(game / "slots.vert", R"(#version 450
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 uv;
layout(location = 0) out vec2 texCoord;
layout(set = 1, binding = 0) uniform ShaperData { mat4 Matrix; };
layout(set = 1, binding = 1) uniform sampler2D First;
layout(set = 1, binding = 2) uniform sampler2D Second;
void main() {
  texCoord = uv;
  vec2 nothing = (textureLod(First, vec2(0.5), 0.0).xy + textureLod(Second, vec2(0.5), 0.0).xy) * 0.0;
  gl_Position = Matrix * vec4(position + nothing, 0.0, 1.0);
}
)");
  qvtest::writeFile(game / "game.json", R"({"folder": "G", "title": "t", "author": "a", "year": "y", "version": "v",
    "gameSize": [1, 2], "windowSize": [3, 4], "minSize": [5, 6], "maxSize": [7, 8], "startScript": "s", "kinds": {
    "Script": {"resources": [{"name": "s", "external": true}]},
    "Shaper": {"resources": [{"name": "slots", "source": "slots.vert", "inputs": [0, 7]}]},
    "Material": {"resources": [{"name": "slotted", "definition": {"shaper": "slots", "painter": "*Texture"}}]}}})");
  const qvtest::PackResult packed = qvtest::runPack({"game", game.string(), (folder_.path() / "out").string()});
  ASSERT_EQ(packed.exitCode, 0) << packed.output;
  ASSERT_TRUE(qv::mountGameSource((folder_.path() / "out/arch.qva").string()));
  ASSERT_EQ(lua(R"(slotted = testMaterial('{"shaper":"slots","painter":"*Texture"}'))"), "");
  qv::finishPendingWork();
  ASSERT_NE(material(R"({"shaper":"slots","painter":"*Texture"})"), nullptr);

  qvtest::LogCapture log;
  CanvasPixels p = draw(4, 4, R"(pushMaterial(slotted)
    drawImage(quad); drawImage(quad)
    setShaperImagesHere({First = pair}); drawImage(quad); drawImage(quad)
    setShaperImagesHere({Second = pair}); drawImage(quad))");
  const std::string named = R"(drawImage: the Material {"painter":"*Texture","shaper":"slots"} draws nothing: )";
  const std::string help = "' has no image on this canvas (setShaperImages or setShaperImagesHere, with an image "
                           "that has loaded)";
  EXPECT_EQ(occurrences(log.text(), "WARNING: test:2: " + named + "its shaper's image 'First" + help), 1u) << log.text();
  EXPECT_EQ(occurrences(log.text(), "WARNING: test:3: " + named + "its shaper's image 'Second" + help), 1u)
      << log.text();
  EXPECT_EQ(occurrences(log.text(), "WARNING"), 2u) << log.text();
  // With both slots filled the engine's painter draws the image.
  EXPECT_EQ(p.at(0, 0), kRed);
  EXPECT_EQ(p.at(1, 1), kWhite);
}

}  // namespace
