/*
 * Sets up a renderer, loader threads and a Lua state for each drawing test, and turns what was
 * drawn into floats the test can compare. Draws go to a canvas between a push and a pop; its
 * finished image is then copied through a read-back buffer into CanvasPixels. Materials load in
 * the background, so loadMaterials and lua wait for the resource system to become idle before they
 * return. Canvases made by makeCanvas are released after the Lua state is closed.
 */
#include "support/canvas_readback.h"

#include <lua.hpp>

#include <chrono>
#include <ostream>
#include <thread>

#include "graphics/canvas.h"
#include "graphics/lua_graphics.h"
#include "graphics/materials.h"
#include "graphics/shaders.h"
#include "graphics/vulkan/buffers.h"
#include "graphics/vulkan/device.h"
#include "resources/game_sources.h"
#include "resources/lua_resources.h"
#include "resources/resource_loading.h"
#include "resources/resource_registry.h"
#include "script/handles.h"
#include "script/lua_state.h"

namespace qvtest {

namespace {

// Each round finishes loaded resources on the calling thread before asking whether the system is
// idle. Idle does not mean that a load succeeded; loadMaterials checks that itself.
bool settle(std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    qv::finishLoadedResources();
    if (qv::resourceSystemIdle()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// testMaterial(name): a counted handle of the Material resource (loading it if needed).
int luaTestMaterial(lua_State* L) {
  qv::pushResourceHandle(L, qv::findOrCreateResource("Material", luaL_checkstring(L, 1)));
  return 1;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Rgba& c) {
  return out << "(" << c.r << ", " << c.g << ", " << c.b << ", " << c.a << ")";
}

Rgba CanvasPixels::at(std::uint32_t x, std::uint32_t y) const {
  if (x >= width || y >= height) return {-1, -1, -1, -1};
  // Rows are packed, four floats to a pixel: (3, 2) in a canvas 8 wide starts at float (2 * 8 + 3)
  // * 4 = 76.
  const float* p = &rgba[(std::size_t(y) * width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

std::size_t CanvasPixels::count(const Rgba& colour) const {
  std::size_t n = 0;
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4)
    if (Rgba{rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]} == colour) ++n;
  return n;
}

// A failed assert leaves SetUp early, possibly with L still null, which TearDown allows for. The
// kinds are registered and the archive mounted before the loaders start.
void DrawingTest::SetUp() {
  GraphicsTest::SetUp();
  ASSERT_EQ(initGraphics(), "");
  ASSERT_TRUE(qv::mountGameSource(std::string(QV_GAMES_DIR) + "/c2.qva"));
  qv::registerShaderKinds();
  qv::registerMaterialKind();
  qv::registerBuiltinMaterials();
  qv::startResourceLoaders(2);
  L = qv::createLuaState();
  qv::setUpLuaState(L, qv::resourceHandleNatives());
  qv::registerGraphicsApi(L);
  qv::registerResourceGlobals(L);
  lua_register(L, "testMaterial", luaTestMaterial);
}

void DrawingTest::TearDown() {
  // Scripts' canvases and handles go with the state, then the engine's own.
  qv::closeCanvasStack();
  if (L) qv::closeLuaState();
  L = nullptr;
  for (qv::Canvas* canvas : canvases_) qv::releaseCanvas(canvas);
  canvases_.clear();
  qv::finishPendingWork();
  qv::stopResourceSystem();
  qv::unmountGameSources();
  GraphicsTest::TearDown();
}

// The records are all referenced first and then waited for together, so one wait covers every
// load. The references are not given back here, and a failed load shows as a null loadedData.
bool DrawingTest::loadMaterials(std::initializer_list<const char*> names) {
  std::vector<qv::Resource*> records;
  for (const char* name : names) {
    records.push_back(qv::findOrCreateResource("Material", name));
    qv::takeResourceReference(records.back());
  }
  if (!settle(std::chrono::seconds(300))) return false;
  for (qv::Resource* record : records) {
    std::lock_guard lock(record->mutex);
    if (!record->loadedData) return false;
  }
  return true;
}

qv::Material* DrawingTest::material(const std::string& name) {
  qv::Resource* record = qv::findOrCreateResource("Material", name);
  std::lock_guard lock(record->mutex);
  return static_cast<qv::Material*>(record->loadedData);
}

qv::Canvas* DrawingTest::makeCanvas(int width, int height, Rgba background) {
  qv::Canvas* canvas = qv::newCanvas();
  qv::CanvasSpec spec;
  spec.width = width;
  spec.height = height;
  VkClearValue clear{};
  clear.color.float32[0] = background.r;
  clear.color.float32[1] = background.g;
  clear.color.float32[2] = background.b;
  clear.color.float32[3] = background.a;
  spec.clearValues.push_back(clear);
  if (qv::createCanvasTargets(spec, canvas) != 0) return nullptr;
  canvases_.push_back(canvas);
  return canvas;
}

void DrawingTest::beginDrawing(qv::Canvas* canvas) { qv::pushCanvas(canvas); }
void DrawingTest::endDrawing() { qv::popCanvas(); }

// A Lua error is recorded as a test failure but does not end the call, so the push is still
// matched by its pop. The pop has to come before the read, which takes the finished image.
CanvasPixels DrawingTest::draw(int width, int height, const std::string& code, Rgba background) {
  qv::Canvas* canvas = makeCanvas(width, height, background);
  EXPECT_NE(canvas, nullptr);
  beginDrawing(canvas);
  EXPECT_EQ(lua(code), "") << code;
  endDrawing();
  return readCanvas(*canvas);
}

CanvasPixels DrawingTest::readCanvas(qv::Canvas& canvas) {
  return readImage(qv::canvasFinishedImage(canvas), canvas.width, canvas.height);
}

CanvasPixels DrawingTest::readImage(qv::GpuImage& image, std::uint32_t width, std::uint32_t height) {
  CanvasPixels out;
  out.width = width;
  out.height = height;
  // Sixteen bytes per pixel, four 32-bit floats: 8 x 4 pixels take 512 bytes, copied out below as
  // 512 / 4 = 128 floats.
  const std::uint64_t size = std::uint64_t(width) * height * 16;
  qv::GpuBuffer buffer;
  EXPECT_EQ(qv::createReadBackBuffer(size, 0, buffer), 0);
  qv::CommandRecorder recorder;
  qv::transitionImageLayout(image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT,
                            VK_PIPELINE_STAGE_TRANSFER_BIT, qv::vkDevice.graphicsQueue, recorder);
  qv::transitionBuffer(buffer, qv::transferWriteUse(), recorder);
  // The row length and image height left at zero mean tightly packed rows, which the index in at()
  // relies on.
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {width, height, 1};
  vkCmdCopyImageToBuffer(recorder.current, image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer.buffer, 1,
                         &region);
  const auto* data = static_cast<const float*>(qv::mapBuffer(buffer, recorder));
  if (data) out.rgba.assign(data, data + size / 4);
  qv::transitionImageLayout(image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_SHADER_READ_BIT,
                            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, qv::vkDevice.graphicsQueue, recorder);
  qv::queueCommandBuffer(recorder);
  // The buffer may be destroyed only once the GPU has finished with the commands that use it.
  qv::finishPendingWork();
  qv::destroyBuffer(buffer);
  return out;
}

// Loading is waited for after the chunk has run, so what one call loads is ready for the next.
std::string DrawingTest::lua(const std::string& code) {
  const int top = lua_gettop(L);
  std::string error;
  if (luaL_loadbufferx(L, code.data(), code.size(), "=test", "t") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
    const char* text = lua_tostring(L, -1);
    error = text ? text : "(non-string error)";
  }
  lua_settop(L, top);
  // What a script loaded finishes before it draws.
  settle(std::chrono::seconds(300));
  return error;
}

// The handle's pointer is cast without a type check, so the global must hold a Canvas. It is not
// added to canvases_: its lifetime stays with the Lua side.
qv::Canvas* DrawingTest::luaCanvas(const std::string& global) {
  lua_getglobal(L, global.c_str());
  qv::ObjectHandle* handle = qv::toHandle(L, -1);
  lua_pop(L, 1);
  return handle ? static_cast<qv::Canvas*>(handle->pointer) : nullptr;
}

}  // namespace qvtest
