/*
 * Checks image loading end to end on a graphics device: a picture is encoded, packed into an
 * archive and mounted as a game source, then loaded once by a direct call and once as a resource
 * on loader threads. Both ways must reach the same file through the same key text, and a load that
 * fails must give a null pointer. The fixture brings the device up first and takes it down last.
 */
#include "graphics/image_kind.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "graphics/image_file.h"
#include "graphics/vulkan/texture_image.h"
#include "io/stream.h"
#include "resources/archive_writer.h"
#include "resources/game_sources.h"
#include "resources/resource_key.h"
#include "resources/resource_loading.h"
#include "support/engine_run.h"
#include "support/vulkan_display.h"

namespace {

class ImageResources : public qvtest::GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    ASSERT_EQ(initGraphics(), "");
  }
  // The loaders stop first, because they read the mounted sources and make textures on the device
  // that the base class then takes down.
  void TearDown() override {
    qv::stopResourceSystem();
    qv::unmountGameSources();
    GraphicsTest::TearDown();
  }
  qvtest::TempFolder folder;
};

TEST_F(ImageResources, FilesLoadIntoTexturesAndFailuresLeaveNoData) {
  std::vector<uint8_t> bgra(3 * 2 * 4, 200);
  const std::string file = qv::encodeImageFile(bgra.data(), 3, 2);
  std::vector<qv::ArchiveFile> files;
  files.push_back({std::stoull(qv::hashResourceKey(qv::imageKeyText("hero.png", {}))), file, "hero"});
  // A file that claims more pixels than it holds.
  files.push_back({std::stoull(qv::hashResourceKey(qv::imageKeyText("short.png", {}))),
                   std::string("\x00\x08\x04\x01\x02\x03\x04", 7), "short"});
  const auto archive = folder.path() / "images.qva";
  std::string bytes, error;
  ASSERT_TRUE(qv::buildArchive(std::move(files), bytes, error)) << error;
  qvtest::writeFile(archive, bytes);
  ASSERT_TRUE(qv::mountGameSource(archive.string()));

  int code = -1;
  qv::TextureImage* texture = qv::loadImageFile(qv::hashResourceKey(qv::imageKeyText("hero.png", {})), true, code);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(code, qv::kImageLoaded);
  EXPECT_EQ(texture->width, 3.0);
  EXPECT_EQ(texture->height, 2.0);
  qv::unloadImage(texture);
  EXPECT_EQ(qv::loadImageFile(qv::hashResourceKey(qv::imageKeyText("none.png", {})), true, code), nullptr);
  EXPECT_EQ(code, qv::kImageMissing);
  // The seven bytes read as a 4 x 1 picture whose channel 0 varies (0x08), with 2, 3, 4 as the
  // other channels' constants. They end where the pixel data should begin, hence this code.
  EXPECT_EQ(qv::loadImageFile(qv::hashResourceKey(qv::imageKeyText("short.png", {})), true, code), nullptr);
  EXPECT_EQ(code, qv::kImageShortPixels);

  // Through the kind, on the loader threads; a chunk image without tile maps has no data.
  qv::registerImageKind();
  qv::startResourceLoaders(2);
  qv::Resource* hero = qv::findOrCreateResource("Image", "hero.png");
  qv::Resource* chunk = qv::findOrCreateResource("Image", R"(level{"chunk":0})");
  qv::takeResourceReference(hero);
  qv::takeResourceReference(chunk);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!qv::resourceSystemIdle() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Loader threads share the resource, so its data is read under its mutex. Both locks end with
  // the test body, before TearDown stops the loaders.
  std::lock_guard heroLock(hero->mutex);
  ASSERT_NE(hero->loadedData, nullptr);
  EXPECT_EQ(static_cast<qv::TextureImage*>(hero->loadedData)->width, 3.0);
  std::lock_guard chunkLock(chunk->mutex);
  EXPECT_EQ(chunk->loadedData, nullptr);
}

}  // namespace
