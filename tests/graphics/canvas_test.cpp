// Canvases, the draw recorder and material stage inputs, read back pixel for pixel on the
// software device.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "graphics/canvas.h"
#include "graphics/draw_state.h"
#include "graphics/image_drawing.h"
#include "graphics/lua_material_inputs.h"
#include "graphics/materials.h"
#include "graphics/shaders.h"
#include "graphics/vulkan/command_recorder.h"
#include "graphics/vulkan/device.h"
#include "graphics/vulkan/sampler_cache.h"
#include "graphics/vulkan/submission.h"
#include "graphics/vulkan/texture_image.h"
#include "support/canvas_readback.h"

namespace {

using qvtest::CanvasPixels;
using qvtest::Rgba;

constexpr Rgba kWhite{1, 1, 1, 1};
constexpr Rgba kBlue{0, 0, 1, 1};
constexpr Rgba kRed{1, 0, 0, 1};

class Canvases : public qvtest::DrawingTest {
 protected:
  // A fan over the rectangle (x, y, w, h) with the material on top.
  void fillRectangle(qv::Canvas& canvas, float x, float y, float w, float h) {
    float* xy = qv::canvasDrawVertices(canvas, 4, 1);
    ASSERT_NE(xy, nullptr);
    const float corners[8] = {x, y, x, y + h, x + w, y + h, x + w, y};
    std::memcpy(xy, corners, sizeof corners);
  }
  void setDye(qv::Canvas& canvas, Rgba colour) {
    qv::Dye& dye = canvas.dyeStack.back();
    std::memset(dye.rows, 0, sizeof dye.rows);
    dye.offset[0] = colour.r;
    dye.offset[1] = colour.g;
    dye.offset[2] = colour.b;
    dye.offset[3] = colour.a;
  }
};

TEST_F(Canvases, ARectangleAtTheOriginIsAtTheBottomLeft) {
  ASSERT_TRUE(loadMaterials({"*Solid2D"}));
  qv::Canvas* canvas = makeCanvas(8, 4, kBlue);
  ASSERT_NE(canvas, nullptr);
  beginDrawing(canvas);
  // Nothing on the material stack: nothing is recorded.
  EXPECT_EQ(qv::canvasDrawVertices(*canvas, 4, 1), nullptr);
  qv::setTopMaterial(*canvas, material("*Solid2D"));
  fillRectangle(*canvas, 0, 0, 3, 2);
  endDrawing();
  const CanvasPixels pixels = readCanvas(*canvas);
  EXPECT_EQ(pixels.at(0, 0), kWhite);
  EXPECT_EQ(pixels.at(2, 1), kWhite);
  EXPECT_EQ(pixels.at(3, 0), kBlue);
  EXPECT_EQ(pixels.at(0, 2), kBlue);
  EXPECT_EQ(pixels.count(kWhite), 6u);
}

TEST_F(Canvases, MatrixAndScissorOfTheDrawState) {
  ASSERT_TRUE(loadMaterials({"*Solid2D"}));
  qv::Canvas* canvas = makeCanvas(8, 8, kBlue);
  beginDrawing(canvas);
  // The identity level maps pixels to clip space.
  float block[16];
  qv::computeMatrixBlock(qv::topMatrix(*canvas), canvas->pixelToClip, block);
  EXPECT_FLOAT_EQ(block[0], 2.0f / 8);
  EXPECT_FLOAT_EQ(block[5], -2.0f / 8);
  EXPECT_FLOAT_EQ(block[12], -1.0f);
  EXPECT_FLOAT_EQ(block[13], 1.0f);
  qv::setTopMaterial(*canvas, material("*Solid2D"));
  qv::pushMatrixLevel(*canvas);
  qv::translateTopMatrix(*canvas, 4, 4);
  qv::scaleTopMatrix(*canvas, 2, 1);
  fillRectangle(*canvas, 0, 0, 1, 2);  // covers x 4..5, y 4..5
  qv::popMatrixLevel(*canvas);
  qv::popMatrixLevel(*canvas);  // the base level stays
  EXPECT_EQ(canvas->matrixStack.size(), 1u);
  // Scissors are in the canvas's memory rows, which start at its bottom row: rows 0..1 are
  // drawing y 0..1.
  qv::pushScissorRect(*canvas, {0, 0, 2, 2});
  fillRectangle(*canvas, 0, 0, 8, 8);
  qv::popScissorRect(*canvas);
  qv::popScissorRect(*canvas);
  EXPECT_EQ(canvas->scissorStack.size(), 1u);
  endDrawing();
  const CanvasPixels pixels = readCanvas(*canvas);
  EXPECT_EQ(pixels.count(kWhite), 4u + 4u);
  EXPECT_EQ(pixels.at(4, 4), kWhite);
  EXPECT_EQ(pixels.at(5, 5), kWhite);
  EXPECT_EQ(pixels.at(0, 0), kWhite);
  EXPECT_EQ(pixels.at(1, 1), kWhite);
  EXPECT_EQ(pixels.at(0, 7), kBlue);
}

// A placed draw gives the shaper's "Matrix" the very bytes a pushed level, edited the same
// way, gives (NaN and infinities included), and leaves the top's own block in force for the
// draws after it.
TEST_F(Canvases, PlacedDrawsMatchAPushedLevelBitForBit) {
  ASSERT_TRUE(loadMaterials({"*Solid2D"}));
  qv::Canvas* canvas = makeCanvas(8, 8, kBlue);
  beginDrawing(canvas);
  qv::Material* solid = material("*Solid2D");
  qv::setTopMaterial(*canvas, solid);
  qv::MaterialInstance* instance = qv::findMaterialInstance(*canvas, *solid);
  ASSERT_NE(instance, nullptr);
  const qv::UniformMember member = solid->shaper->matrix;
  ASSERT_EQ(member.size, 64u);
  auto drawnBlock = [&](const qv::DrawPlacement* placement) {
    std::array<unsigned char, 64> bytes{};
    if (qv::canvasDrawVertices(*canvas, 1, 1, placement) == nullptr) ADD_FAILURE() << "nothing recorded";
    std::memcpy(bytes.data(), instance->shaper.descriptors.uniformData() + member.offset, bytes.size());
    return bytes;
  };
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double topScale[2], topShift[2];
    qv::DrawPlacement placement;
  } cases[] = {
      {{1, 1}, {0, 0}, {3.25, -7.5, 1, 1, true}},
      {{2, 0.5}, {1, 1}, {0.1, 0.2, 3, -4, true}},
      {{-3, 7}, {0.3, 0.7}, {1e-300, 5e300, 1e10, 1e-10, true}},
      {{1, 1}, {2, 2}, {0, 0, 1e308, 2, false}},    // float overflow to infinity
      {{inf, 1}, {0, 0}, {0, 0, 2, 2, false}},      // untranslated: 0 * inf would be NaN
      {{inf, 1}, {0, 0}, {0, 0, 1, 1, true}},       // translated: it is
      {{1, 1}, {0, 0}, {-inf, 1, 1, 1, true}},
  };
  for (const Case& c : cases) {
    qv::pushMatrixLevel(*canvas);
    qv::translateTopMatrix(*canvas, c.topShift[0], c.topShift[1]);
    qv::scaleTopMatrix(*canvas, c.topScale[0], c.topScale[1]);
    const auto topBlock = drawnBlock(nullptr);
    const auto placed = drawnBlock(&c.placement);
    EXPECT_EQ(drawnBlock(nullptr), topBlock) << c.placement.x << ", " << c.placement.scaleX;
    qv::pushMatrixLevel(*canvas);
    if (c.placement.translated) qv::translateTopMatrix(*canvas, c.placement.x, c.placement.y);
    qv::scaleTopMatrix(*canvas, c.placement.scaleX, c.placement.scaleY);
    EXPECT_EQ(placed, drawnBlock(nullptr)) << c.placement.x << ", " << c.placement.scaleX;
    qv::popMatrixLevel(*canvas);
    qv::popMatrixLevel(*canvas);
  }
  endDrawing();
}

TEST(ScissorRule, ClippedToTheTop) {
  const qv::ScissorRect base{0, 0, 100, 100};
  struct Case {
    qv::ScissorRect rect, expected;
  } cases[] = {
      {{10, 10, 20, 20}, {10, 10, 20, 20}},
      {{-10, 0, 50, 50}, {0, 0, 50, 50}},  // the full width counted from the top's edge
      {{200, 0, 10, 10}, {200, 0, 0, 10}},
      {{90, 95, 50, 50}, {90, 95, 10, 5}},
  };
  for (const Case& c : cases) {
    const qv::ScissorRect got = qv::clipScissorRect(base, c.rect);
    EXPECT_EQ(got.x, c.expected.x);
    EXPECT_EQ(got.y, c.expected.y);
    EXPECT_EQ(got.width, c.expected.width) << c.rect.x << "," << c.rect.y;
    EXPECT_EQ(got.height, c.expected.height) << c.rect.x << "," << c.rect.y;
  }
}

TEST_F(Canvases, ClearOnBlendsPremultipliedClearOffReplaces) {
  ASSERT_TRUE(loadMaterials({"*DyedSolid2D", "*ClearDyedSolid2D"}));
  const Rgba half{0.5f, 0, 0, 0.5f};
  qv::Canvas* replaced = makeCanvas(2, 2, kBlue);
  qv::Canvas* blended = makeCanvas(2, 2, kBlue);
  for (auto [canvas, name] : {std::pair{replaced, "*DyedSolid2D"}, std::pair{blended, "*ClearDyedSolid2D"}}) {
    beginDrawing(canvas);
    qv::setTopMaterial(*canvas, material(name));
    setDye(*canvas, half);
    fillRectangle(*canvas, 0, 0, 2, 2);
    endDrawing();
  }
  EXPECT_EQ(readCanvas(*replaced).at(1, 1), half);
  EXPECT_EQ(readCanvas(*blended).at(1, 1), (Rgba{0.5f, 0, 0.5f, 1.0f}));
}

TEST_F(Canvases, ScriptCanvasesBackgroundsAndSeparation) {
  ASSERT_EQ(lua(R"(
    a = makeCanvas(4, 2, {bgColor = {1, 0, 0, 1}, frequentUpdate = false, hasDepth = true})
    b = makeCanvas(3, 3)
    c = makeCanvas(3, 3, {bgColor = {0, 0, 1, 1}})
  )"),
            "");
  qv::Canvas* a = luaCanvas("a");
  qv::Canvas* b = luaCanvas("b");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->frameCount, 2u);
  EXPECT_EQ(a->depthImages.size(), 2u);
  ASSERT_EQ(a->clearValues.size(), 2u);
  EXPECT_EQ(a->clearValues[1].depthStencil.depth, 1.0f);
  EXPECT_EQ(b->frameCount, 3u);
  EXPECT_TRUE(b->depthImages.empty());
  // Never rendered: the background shows.
  EXPECT_EQ(readCanvas(*a).count(kRed), 8u);
  EXPECT_EQ(readCanvas(*b).count(Rgba{}), 9u);
  // A render of one leaves the other alone; a background set while pushed counts from
  // the next push.
  ASSERT_EQ(lua(R"(
    pushCanvas(c)
    setBackgroundColor(0, 1, 0, 1, c)
    popCanvas()
  )"),
            "");
  EXPECT_EQ(readCanvas(*luaCanvas("c")).count(kBlue), 9u);
  EXPECT_EQ(readCanvas(*b).count(Rgba{}), 9u);
  ASSERT_EQ(lua("pushCanvas(c) pushCanvas(c) popCanvas()"), "");
  // Pushed twice, popped once: still rendering.
  EXPECT_EQ(luaCanvas("c")->pushCount, 1);
  ASSERT_EQ(lua("popCanvas() popCanvas()"), "");  // the extra pop does nothing
  EXPECT_EQ(readCanvas(*luaCanvas("c")).count(Rgba{0, 1, 0, 1}), 9u);
  EXPECT_EQ(qv::currentCanvas, qv::defaultCanvas());
}

// A chunk canvas is rendered once and handed to a texture: one frame image, one
// framebuffer and one pair of recorders, and the texture holds the image it rendered.
TEST_F(Canvases, AOneOffCanvasHoldsOneFrame) {
  qv::Canvas* canvas = qv::makeChunkCanvas(4, 2);
  ASSERT_NE(canvas, nullptr);
  EXPECT_EQ(canvas->frameCount, 1u);
  EXPECT_EQ(canvas->frameImages.size(), 1u);
  EXPECT_EQ(canvas->framebuffers.size(), 1u);
  EXPECT_EQ(canvas->graphicsRecorders.size(), 1u);
  EXPECT_EQ(canvas->uploadRecorders.size(), 1u);
  ASSERT_FALSE(canvas->frameImages.empty());
  const VkImage rendered = canvas->frameImages[0].image;
  qv::TextureImage* texture = qv::newTextureImage();
  ASSERT_NE(texture, nullptr);
  qv::beginCanvas(canvas);
  qv::endCanvasIntoTexture(canvas, *texture);
  EXPECT_EQ(texture->image.image, rendered);
  EXPECT_EQ(texture->width, 4.0);
  EXPECT_EQ(texture->height, 2.0);
  qv::unloadImage(texture);
}

// A chunk canvas queues its uploads, then its draws. Here another thread's submission
// comes between the two and retires: the draws' vertex and uniform memory must stay the
// first canvas's until the draws have run, though the next chunk canvas (another loader
// thread's piece) writes its own into ring buffers of the same sizes meanwhile.
TEST_F(Canvases, ARingGoesBackOnlyWhenTheDrawsThatReadItRetire) {
  ASSERT_TRUE(loadMaterials({"*DyedSolid2D"}));
  qv::finishPendingWork();
  static bool submitBetween;
  submitBetween = false;
  qv::afterQueueingCommandBuffer = [] {
    if (!submitBetween) return;
    submitBetween = false;
    qv::finishPendingWork();
  };
  auto render = [&](Rgba colour, float width, bool submitted) {
    qv::Canvas* canvas = qv::makeChunkCanvas(4, 2);
    qv::TextureImage* texture = qv::newTextureImage();
    if (canvas == nullptr || texture == nullptr) return texture;
    qv::beginCanvas(canvas);
    qv::setTopMaterial(*canvas, material("*DyedSolid2D"));
    setDye(*canvas, colour);
    fillRectangle(*canvas, 0, 0, width, 2);
    submitBetween = submitted;
    qv::endCanvasIntoTexture(canvas, *texture);
    return texture;
  };
  qv::TextureImage* first = render(kRed, 4, true);
  EXPECT_FALSE(submitBetween) << "no submission came between the uploads and the draws";
  qv::TextureImage* second = render(kBlue, 1, false);
  qv::afterQueueingCommandBuffer = nullptr;
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  const CanvasPixels red = readImage(first->image, 4, 2);
  const CanvasPixels blue = readImage(second->image, 4, 2);
  EXPECT_EQ(red.count(kRed), 8u) << red.at(0, 0) << " " << red.at(3, 1);
  EXPECT_EQ(blue.count(kBlue), 2u);
  qv::unloadImage(first);
  qv::unloadImage(second);
}

// Two chunk pieces side by side, each red in its left column, blue in its right and grey
// between, drawn half a pixel off the grid with a smooth sampler of each addressing: every
// pixel blends the two texels of its own piece around it, and the pixel on their border
// and the last one show their piece's edge texel alone, never the sampler's transparent
// border (a dark line), nor the piece's other edge (a repeat: red blended into blue).
TEST_F(Canvases, ChunkPiecesShowNoSeamUnderASmoothSampler) {
  ASSERT_TRUE(loadMaterials({"*DyedSolid2D", "*Texture2D"}));
  const Rgba grey{0.5f, 0.5f, 0.5f, 1};
  const Rgba columns[4] = {kRed, grey, grey, kBlue};
  qv::TextureImage* pieces[2];
  for (qv::TextureImage*& piece : pieces) {
    qv::Canvas* chunk = qv::makeChunkCanvas(4, 2);
    piece = qv::newTextureImage();
    ASSERT_NE(chunk, nullptr);
    ASSERT_NE(piece, nullptr);
    qv::beginCanvas(chunk);
    qv::setTopMaterial(*chunk, material("*DyedSolid2D"));
    for (int x = 0; x < 4; ++x) {
      setDye(*chunk, columns[x]);
      fillRectangle(*chunk, float(x), 0, 1, 2);
    }
    qv::endCanvasIntoTexture(chunk, *piece);
  }
  // Pixel x of the canvas (its centre half a pixel into the piece that covers it, left
  // edges inclusive) lies on the border of its piece's texels x - 1 and x, counted in
  // that piece: half of each, an edge texel alone at the piece's edges.
  auto expected = [&](int x) {
    const int s = x % 4;
    const Rgba& left = columns[s == 0 ? 0 : s - 1];
    const Rgba& right = columns[s];
    return Rgba{(left.r + right.r) / 2, (left.g + right.g) / 2, (left.b + right.b) / 2, 1};
  };
  auto near = [](const Rgba& a, const Rgba& b) {
    return std::abs(a.r - b.r) < 0.02f && std::abs(a.g - b.g) < 0.02f && std::abs(a.b - b.b) < 0.02f &&
           std::abs(a.a - b.a) < 0.02f;
  };
  // A dark ground: a texel of clear border blended in shows as a darker pixel.
  const qv::SamplerKey keys[] = {{1, 0, 0, 1}, {1, 1, 0, 1}, {1, 0, 1, 1}};
  for (const qv::SamplerKey& key : keys) {
    SCOPED_TRACE(int(key.wrap) * 2 + key.clamp);
    qv::Canvas* canvas = makeCanvas(9, 2);
    ASSERT_NE(canvas, nullptr);
    beginDrawing(canvas);
    qv::setTopMaterial(*canvas, material("*Texture2D"));
    const VkSampler smooth = qv::acquireSampler(key);
    canvas->samplerStack.push_back(smooth);
    for (int i = 0; i < 2; ++i) {
      qv::pushMatrixLevel(*canvas);
      qv::translateTopMatrix(*canvas, 0.5 + 4 * i, 0);
      qv::drawWholeTexture(*canvas, *pieces[i], 1);
      qv::popMatrixLevel(*canvas);
    }
    EXPECT_EQ(canvas->samplerStack.back(), smooth) << "the game's sampler stays";
    canvas->samplerStack.pop_back();
    endDrawing();
    const CanvasPixels pixels = readCanvas(*canvas);
    for (uint32_t x = 0; x < 8; ++x) EXPECT_PRED2(near, pixels.at(x, 1), expected(int(x))) << x;
  }
  for (qv::TextureImage* piece : pieces) qv::unloadImage(piece);
}

TEST_F(Canvases, SizesOutsideTheDeviceMakeNoCanvas) {
  ASSERT_EQ(lua(R"(
    results = {}
    for i, size in ipairs({{0, 1}, {1, 0}, {-3, 4}, {16385, 1}, {1, 16385}, {0/0, 2}, {math.huge, 2}}) do
      results[i] = makeCanvas(size[1], size[2]) == nil
    end
    widest = makeCanvas(16384, 1)
    allRefused = true
    for i = 1, 7 do allRefused = allRefused and results[i] end
  )"),
            "");
  lua_getglobal(L, "allRefused");
  EXPECT_TRUE(lua_toboolean(L, -1));
  lua_pop(L, 1);
  EXPECT_NE(luaCanvas("widest"), nullptr);
  EXPECT_NE(lua("pushCanvas(12)"), "");
}

// A canvas whose background clear cannot be recorded (no command buffer to be had) is no
// canvas: it is never handed out with an image that counts as ready but was never
// cleared. Once buffers come again the same calls make canvases.
TEST_F(Canvases, ACanvasWhoseFirstClearCannotBeRecordedIsNotMade) {
  qv::recordersRefuseCommandBuffers = true;
  qv::Canvas* chunk = qv::makeChunkCanvas(4, 2);
  const std::string refused = lua("refused = makeCanvas(4, 4, {bgColor = {1, 0, 0, 1}})");
  qv::recordersRefuseCommandBuffers = false;
  EXPECT_EQ(chunk, nullptr);
  EXPECT_EQ(refused, "");
  EXPECT_EQ(luaCanvas("refused"), nullptr);

  ASSERT_EQ(lua("made = makeCanvas(4, 4, {bgColor = {1, 0, 0, 1}})"), "");
  qv::Canvas* made = luaCanvas("made");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->frameImages[made->lastFrameIndex].state.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
}

// A canvas with depth draws only with materials built for it (a definition with
// "canvas3D": true): the built-in ones build no pipeline for such a canvas and draw
// nothing into it, as on any canvas a material was not built for.
TEST_F(Canvases, ACanvasWithDepthDrawsWithMaterialsBuiltForIt) {
  ASSERT_EQ(lua(R"(
    deep = makeCanvas(4, 4, {bgColor = {0, 0, 1, 1}, hasDepth = true})
    red = makeCanvas(2, 4, {bgColor = {1, 0, 0, 1}})
    flat = testMaterial("*Texture2D")
    withDepth = testMaterial('{"canvas3D":true}')
  )"),
            "");
  ASSERT_EQ(lua("pushCanvas(deep) pushMaterial(flat) drawCanvas(red) popMaterial() popCanvas()"), "");
  EXPECT_EQ(readCanvas(*luaCanvas("deep")).count(kBlue), 16u);
  ASSERT_EQ(lua("pushCanvas(deep) pushMaterial(withDepth) drawCanvas(red) popMaterial() popCanvas()"), "");
  const CanvasPixels drawn = readCanvas(*luaCanvas("deep"));
  EXPECT_EQ(drawn.count(kRed), 8u);
  EXPECT_EQ(drawn.at(0, 3), kRed);
  EXPECT_EQ(drawn.at(3, 0), kBlue);
}

// A Canvas handle whose finaliser already ran (kept alive by another object's finaliser)
// stands for a canvas that is not there: every function that takes a canvas draws and
// binds nothing with it, and nothing crashes.
TEST_F(Canvases, AReleasedCanvasHandleDrawsNothing) {
  ASSERT_EQ(lua(R"(
    target = makeCanvas(4, 4, {bgColor = {0, 0, 1, 1}})
    strips = testMaterial("*TriangleStripTexture2D")
    do
      local c = makeCanvas(2, 2, {bgColor = {1, 0, 0, 1}})
      setmetatable({ref = c}, {__gc = function(t) saved = t.ref end})
    end
    collectgarbage() collectgarbage()
  )"),
            "");
  lua_getglobal(L, "saved");
  ASSERT_TRUE(lua_isuserdata(L, -1));
  lua_pop(L, 1);
  const char* calls[] = {
      "drawCanvas(saved)",
      "drawCanvasAt(saved, 1, 1)",
      "drawCanvasMany(saved, 3)",
      "drawCanvasPart(saved, 0, 0, 1, 1)",
      "drawCanvasPartAt(saved, 0, 0, 1, 1, 1, 1)",
      "drawCanvasPartMany(saved, 0, 0, 1, 1, 2)",
      "pushCanvas(saved)",
      "setBackgroundColor(0, 1, 0, 1, saved)",
      "setPainterCanvases(strips, {Texture = saved})",
      "setPainterValues(strips, saved, {})",
      "pushMaterial(strips) setPainterCanvasesHere({Texture = saved}) popMaterial()",
  };
  for (const char* call : calls) {
    EXPECT_EQ(lua(std::string("pushCanvas(target) pushMaterial(strips) ") + call + " popMaterial() popCanvas()"), "")
        << call;
    EXPECT_EQ(readCanvas(*luaCanvas("target")).count(kBlue), 16u) << call;
  }
}

// Bytes taken from the frame's vertex ring so far.
std::uint64_t vertexRingUsed(qv::Canvas& canvas) {
  std::uint64_t used = 0;
  const qv::UploadRing& ring = canvas.vertexRings[canvas.frameIndex];
  for (std::size_t i = 1; i < ring.buffers.size(); ++i) used += ring.buffers[i].size - ring.buffers[i].bytesLeft;
  return used;
}

// A part draw whose material takes inputs the textured draws cannot give records nothing
// and takes no ring space; one it accepts takes its 64 bytes.
TEST_F(Canvases, APartDrawTheMaterialRefusesTakesNoRingSpace) {
  ASSERT_TRUE(loadMaterials({"*Texture2D"}));
  qv::Material* textured = material("*Texture2D");
  qv::Canvas* source = makeCanvas(2, 2, kRed);
  qv::Canvas* canvas = makeCanvas(4, 4, kBlue);
  beginDrawing(canvas);
  qv::setTopMaterial(*canvas, textured);
  auto drawPart = [&] {
    qv::drawTexturePart(*canvas, qv::canvasFinishedImage(*source).view, source->canvasLifetime, 2, 2, 0, 0, 2, 2, 1);
  };
  qv::Shaper& shaper = *textured->shaper;
  const std::int32_t bindings = shaper.inputBindingCount;
  shaper.inputBindingCount = bindings + 1;  // an input beyond positions and coordinates
  const std::uint64_t before = vertexRingUsed(*canvas);
  drawPart();
  EXPECT_EQ(vertexRingUsed(*canvas), before);
  shaper.inputBindingCount = bindings;
  drawPart();
  EXPECT_EQ(vertexRingUsed(*canvas), before + 64);
  endDrawing();
  EXPECT_EQ(readCanvas(*canvas).count(kRed), 4u);  // only the accepted draw shows
}

// A whole-texture draw binds the texture's own quad buffer before the material can still
// refuse the draw (it has no pipeline for a canvas with depth): the frame's commands name
// that buffer all the same, so the texture lives until the frame's work has ended. Here
// its owner lets it go at once (as a text baked anew lets its old picture go) and another
// picture takes the image slot, which held its only other use.
TEST_F(Canvases, ATextureWhoseDrawTheMaterialRefusedLivesUntilTheFrameEnds) {
  ASSERT_TRUE(loadMaterials({"*Texture2D"}));
  ASSERT_EQ(lua("deep = makeCanvas(4, 4, {hasDepth = true})"), "");
  qv::Canvas* deep = luaCanvas("deep");
  qv::Canvas* source = makeCanvas(2, 2, kRed);
  ASSERT_NE(source, nullptr);
  // Static: the frame's work holds a pointer to it, which must stay valid whatever fails.
  static bool freed;
  static qv::KeepAlive texture;
  freed = false;
  texture.owner = &freed;
  texture.users = 0;
  texture.deleter = nullptr;
  const VkImageView view = qv::canvasFinishedImage(*source).view;
  beginDrawing(deep);
  qv::setTopMaterial(*deep, material("*Texture2D"));
  qv::drawImageImpl(*deep, source->quadBuffer, view, texture, 1);
  qv::releaseKeepAlive(texture, [](void* owner) { *static_cast<bool*>(owner) = true; });
  qv::drawImageImpl(*deep, source->quadBuffer, view, source->canvasLifetime, 1);
  EXPECT_FALSE(freed);
  endDrawing();
  // The frame's work retires when the canvas renders into that frame again.
  for (std::uint32_t i = 0; i < deep->frameCount; ++i) {
    beginDrawing(deep);
    endDrawing();
  }
  EXPECT_TRUE(freed);
}

TEST_F(Canvases, StageValuesPerCanvasAndTheMemberNameError) {
  ASSERT_TRUE(loadMaterials({"*PixelUpscale2D"}));
  ASSERT_EQ(lua(R"(
    m = testMaterial("*PixelUpscale2D")
    other = makeCanvas(2, 2)
    setPainterValues(m, {textureSize = {3, 4}, unknown = 5, viewportSize = {{"6"}, 7}})
    setPainterValues(m, other, {textureSize = {30, 40}})
  )"),
            "");
  qv::Material* m = material("*PixelUpscale2D");
  const qv::UniformMember textureSize = m->painter->stage.member("textureSize");
  const qv::UniformMember viewportSize = m->painter->stage.member("viewportSize");
  ASSERT_EQ(textureSize.size, 8u);
  auto floats = [&](qv::Canvas* canvas, qv::UniformMember member) {
    qv::MaterialInstance* instance = qv::findMaterialInstance(*canvas, *m);
    std::vector<float> out(member.size / 4);
    std::memcpy(out.data(), instance->painter.descriptors.uniformData() + member.offset, member.size);
    return out;
  };
  // Without a canvas the default canvas's instance changes.
  EXPECT_EQ(floats(qv::defaultCanvas(), textureSize), (std::vector<float>{3, 4}));
  EXPECT_EQ(floats(qv::defaultCanvas(), viewportSize), (std::vector<float>{6, 7}));
  EXPECT_EQ(floats(luaCanvas("other"), textureSize), (std::vector<float>{30, 40}));
  struct Case {
    const char* values;
  } refused[] = {{"{1, 2, 3}"}, {"{1}"}, {"true"}, {"{1, 'x'}"}, {"setmetatable({1, 2}, {})"}};
  for (const Case& c : refused)
    EXPECT_EQ(lua(std::string("setPainterValues(m, {textureSize = ") + c.values + "})"), "test:1: setPainterValues: textureSize") << c.values;
  EXPECT_EQ(floats(qv::defaultCanvas(), textureSize), (std::vector<float>{3, 4}));
  // A table that holds itself is refused, not followed down the stack.
  EXPECT_EQ(lua("local t = {} t[1] = t setPainterValues(m, {textureSize = t})"), "test:1: setPainterValues: textureSize");
  // A last argument with a metatable does nothing; a wrong canvas argument is an error.
  EXPECT_EQ(lua("setPainterValues(m, setmetatable({textureSize = {9, 9}}, {}))"), "");
  EXPECT_EQ(floats(qv::defaultCanvas(), textureSize), (std::vector<float>{3, 4}));
  EXPECT_NE(lua("setPainterValues(m, m, {textureSize = {9, 9}})").find("expected 'Canvas'"), std::string::npos);
  // "Here" with nothing on the material stack does nothing.
  EXPECT_EQ(lua("setPainterValuesHere({textureSize = {9, 9}})"), "");
}

// A "Here" call with no argument has no table to apply. The slots just above the stack's
// top still hold what the call before it was given (here `keep`'s two arguments): read as
// the last argument, the table's values would be applied, or its image slot entry raise.
TEST_F(Canvases, HereFormsWithoutAnArgumentApplyNothing) {
  ASSERT_TRUE(loadMaterials({"*PixelUpscale2D"}));
  ASSERT_EQ(lua(R"(
    m = testMaterial("*PixelUpscale2D")
    target = makeCanvas(2, 2)
  )"),
            "");
  qv::Material* m = material("*PixelUpscale2D");
  const qv::UniformMember textureSize = m->painter->stage.member("textureSize");
  ASSERT_EQ(textureSize.size, 8u);
  ASSERT_EQ(m->painter->stage.images.count("Texture"), 1u);
  auto applied = [&] {
    qv::MaterialInstance* instance = qv::findMaterialInstance(*luaCanvas("target"), *m);
    std::vector<float> out(2);
    std::memcpy(out.data(), instance->painter.descriptors.uniformData() + textureSize.offset, textureSize.size);
    return out;
  };
  struct Case {
    const char* form;
    const char* left;  // the table left above the stack's top
  } cases[] = {{"setPainterValuesHere", "{textureSize = {7, 8}}"},
               {"setPainterImagesHere", "{Texture = 42}"},
               {"setPainterCanvasesHere", "{Texture = 42}"}};
  for (const Case& c : cases) {
    EXPECT_EQ(lua(std::string("pushCanvas(target) pushMaterial(m) setPainterValuesHere({textureSize = {1, 2}})"
                              " local keep = function() end local left = ") +
                  c.left + " keep(left, left) " + c.form + "() popMaterial() popCanvas()"),
              "")
        << c.form;
    EXPECT_EQ(applied(), (std::vector<float>{1, 2})) << c.form;
  }
}

TEST(MaterialFloats, NestingAndCounts) {
  lua_State* L = luaL_newstate();
  struct Case {
    const char* value;
    int floats;
    int expected;
  } cases[] = {
      {"1", 1, qv::kFloatsFull},           {"{1, 0, 0, 1}", 4, qv::kFloatsFull},
      {"{{1, 0}, {0, 1}}", 4, qv::kFloatsFull}, {"{1, 2}", 4, qv::kFloatsRoomLeft},
      {"{1, 2, 3}", 2, qv::kFloatsTooMany}, {"'2.5'", 1, qv::kFloatsFull},
      {"'x'", 1, qv::kFloatsNotANumber},   {"false", 1, qv::kFloatsNotANumber},
  };
  for (const Case& c : cases) {
    luaL_dostring(L, (std::string("return ") + c.value).c_str());
    std::vector<float> buffer(c.floats);
    float* cursor = buffer.data();
    EXPECT_EQ(qv::readMaterialFloats(L, cursor, buffer.data() + c.floats), c.expected) << c.value;
    lua_settop(L, 0);
  }
  lua_close(L);
}

}  // namespace
