// Buffers, upload rings, textures, descriptor and sampler caches and the pipeline-cache file
// on the software device with validation on.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "graphics/vulkan/builtin_meshes.h"
#include "graphics/vulkan/command_recorder.h"
#include "graphics/vulkan/descriptor_cache.h"
#include "graphics/vulkan/device.h"
#include "graphics/vulkan/memory.h"
#include "graphics/vulkan/pipeline_cache.h"
#include "graphics/vulkan/sampler_cache.h"
#include "graphics/vulkan/submission.h"
#include "graphics/vulkan/texture_image.h"
#include "graphics/vulkan/upload_ring.h"
#include "io/writable_files.h"
#include "resources/game_sources.h"
#include "support/engine_run.h"
#include "support/vulkan_display.h"

namespace {

using qvtest::GraphicsTest;

// The device's memory and queues: whether the allocator hides host-visible memory, so every
// device buffer is staged, and whether the device has a transfer-only queue family, so every
// copy is recorded on its queue and handed to the graphics queue (both as on most discrete
// GPUs).
struct Device {
  bool staged;
  bool transferFamily;
  const char* name;
};

class GpuResources : public GraphicsTest, public ::testing::WithParamInterface<Device> {
 protected:
  void SetUp() override {
    transferFamily_ = GetParam().transferFamily;
    GraphicsTest::SetUp();
    qv::allocatorHidesHostMemory = staged();
    ASSERT_EQ(initGraphics(), "");
    qv::finishPendingWork();
  }
  void TearDown() override {
    GraphicsTest::TearDown();
    qv::allocatorHidesHostMemory = false;
  }
  bool staged() const { return GetParam().staged; }
};

// Copies `from` into a new read-back buffer and returns its bytes.
std::vector<std::uint8_t> readBack(qv::GpuBuffer& from, std::uint64_t size) {
  qv::GpuBuffer to;
  EXPECT_EQ(qv::createReadBackBuffer(size, 0, to), 0);
  qv::CommandRecorder recorder;
  qv::transitionBuffer(from, qv::transferReadUse(), recorder);
  qv::transitionBuffer(to, qv::transferWriteUse(), recorder);
  VkBufferCopy region{0, 0, size};
  vkCmdCopyBuffer(recorder.current, from.buffer, to.buffer, 1, &region);
  const auto* bytes = static_cast<const std::uint8_t*>(qv::mapBuffer(to, recorder));
  std::vector<std::uint8_t> out;
  if (bytes) out.assign(bytes, bytes + size);
  qv::queueCommandBuffer(recorder);
  qv::finishPendingWork();
  qv::destroyBuffer(to);
  return out;
}

TEST_P(GpuResources, BufferUploadAndReadBack) {
  qv::GpuBuffer buffer;
  ASSERT_EQ(qv::createRingBuffer(256, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, false, buffer), 0);
  EXPECT_EQ(buffer.needsStaging, staged());
  qv::CommandRecorder recorder;
  auto* bytes = static_cast<std::uint8_t*>(qv::mapBuffer(buffer, recorder));
  ASSERT_NE(bytes, nullptr);
  for (int i = 0; i < 256; ++i) bytes[i] = std::uint8_t(i ^ 0x5a);
  ASSERT_EQ(qv::uploadBuffer(buffer, qv::transferReadUse(), recorder), 0);
  // The staging side goes once the upload is done, unless it is to be kept.
  EXPECT_EQ(buffer.cpuSide.buffer, VK_NULL_HANDLE);
  qv::queueCommandBuffer(recorder);
  const std::vector<std::uint8_t> seen = readBack(buffer, 256);
  ASSERT_EQ(seen.size(), 256u);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(seen[i], std::uint8_t(i ^ 0x5a)) << i;
  qv::destroyBuffer(buffer);
  // Size 0 is refused and leaves nothing.
  EXPECT_EQ(qv::createRingBuffer(0, VK_BUFFER_USAGE_VERTEX_BUFFER_BIT, true, buffer), 1);
  EXPECT_EQ(buffer.buffer, VK_NULL_HANDLE);
  // The built-in meshes were made through the same path at set-up.
  EXPECT_NE(qv::unitQuadMesh.buffer, VK_NULL_HANDLE);
  EXPECT_EQ(qv::bigTriangleMesh.offset, 32u);
}

// A staged upload whose copy another thread's submission takes between its queueing and
// its own submission (a loader's upload as the game thread submits a frame): the staging
// buffer must outlive the copy all the same. The other submission is held on the GPU by a
// semaphore that the host signals only once the upload waits for its work, so a staging
// buffer freed without waiting is seen freed before the copy could run.
struct TakenUpload {
  VkSemaphore gate = VK_NULL_HANDLE;
  bool gateOpen = false;
  qv::SubmitTicket theirs;
  VkBuffer staging = VK_NULL_HANDLE;
  bool stagingFreedBeforeTheCopy = false;
  PFN_vkWaitSemaphores realWait = nullptr;
  PFN_vkDestroyBuffer realDestroy = nullptr;
} taken;

void openTheGate() {
  if (taken.gateOpen) return;
  taken.gateOpen = true;
  VkSemaphoreSignalInfo signal = qv::vkRecord<VkSemaphoreSignalInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_SIGNAL_INFO);
  signal.semaphore = taken.gate;
  signal.value = 1;
  vkSignalSemaphore(qv::vkDevice.device, &signal);
}

TEST_P(GpuResources, AStagedUploadTakenByAnotherSubmissionKeepsItsStagingUntilTheCopyRan) {
  if (!staged()) GTEST_SKIP() << "host-visible memory uploads without a copy";
  taken = {};
  VkSemaphoreTypeCreateInfo type = qv::vkRecord<VkSemaphoreTypeCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_TYPE_CREATE_INFO);
  type.semaphoreType = VK_SEMAPHORE_TYPE_TIMELINE;
  VkSemaphoreCreateInfo info = qv::vkRecord<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, &type);
  ASSERT_EQ(vkCreateSemaphore(qv::vkDevice.device, &info, nullptr, &taken.gate), VK_SUCCESS);
  qv::GpuBuffer buffer;
  ASSERT_EQ(qv::createRingBuffer(256, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, false, buffer), 0);
  qv::CommandRecorder recorder;
  ASSERT_NE(qv::mapBuffer(buffer, recorder), nullptr);
  taken.staging = buffer.cpuSide.buffer;
  ASSERT_NE(taken.staging, VK_NULL_HANDLE);

  qv::afterQueueingCommandBuffer = [] {
    {
      std::lock_guard lock(qv::submitMutex);
      if (qv::submission.pendingBatches.empty()) return;
      qv::SubmitBatch& first = qv::submission.pendingBatches.front();
      first.waitSemaphores.push_back(taken.gate);
      first.waitIndices.push_back(-1);
      first.waitValues.push_back(1);
      first.waitStages.push_back(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    }
    qv::submitPending(taken.theirs);
  };
  taken.realWait = vkWaitSemaphores;
  vkWaitSemaphores = [](VkDevice device, const VkSemaphoreWaitInfo* wait, std::uint64_t timeout) {
    openTheGate();
    return taken.realWait(device, wait, timeout);
  };
  taken.realDestroy = vkDestroyBuffer;
  vkDestroyBuffer = [](VkDevice device, VkBuffer destroyed, const VkAllocationCallbacks* callbacks) {
    if (destroyed == taken.staging) {
      std::uint64_t reached = 0;
      vkGetSemaphoreCounterValue(device, qv::submission.timelineSemaphores[0], &reached);
      taken.stagingFreedBeforeTheCopy = !taken.gateOpen || reached < taken.theirs.value;
    }
    taken.realDestroy(device, destroyed, callbacks);
  };
  const int uploaded = qv::uploadBuffer(buffer, qv::transferReadUse(), recorder);
  qv::afterQueueingCommandBuffer = nullptr;
  vkDestroyBuffer = taken.realDestroy;
  openTheGate();
  vkWaitSemaphores = taken.realWait;
  EXPECT_EQ(uploaded, 0);
  EXPECT_NE(taken.theirs.value, 0u) << "the other submission took nothing";
  EXPECT_EQ(buffer.cpuSide.buffer, VK_NULL_HANDLE);
  EXPECT_FALSE(taken.stagingFreedBeforeTheCopy) << "the staging buffer was freed while the copy waited to run";
  qv::retireSubmitTicket(taken.theirs);
  qv::queueCommandBuffer(recorder);
  qv::finishPendingWork();
  qv::destroyBuffer(buffer);
  vkDestroySemaphore(qv::vkDevice.device, taken.gate, nullptr);
}

TEST_P(GpuResources, UploadRingFrames) {
  qv::UploadRingPool& pool = qv::uploadRings.vertex;
  qv::UploadRing ring;
  qv::resetUploadRing(ring, pool);
  const std::uint64_t startCount = pool.returnCount;
  qv::CommandRecorder recorder;
  VkBuffer first, buffer;
  VkDeviceSize offset;
  // Nothing asked, nothing given, on the placeholder and on a real buffer alike.
  EXPECT_EQ(qv::allocateUpload(ring, recorder, 0, &buffer, &offset), nullptr);
  EXPECT_EQ(buffer, VK_NULL_HANDLE);
  ASSERT_NE(qv::allocateUpload(ring, recorder, 1000, &first, &offset), nullptr);
  EXPECT_EQ(qv::allocateUpload(ring, recorder, 0, &buffer, &offset), nullptr);
  EXPECT_EQ(offset, 0u);
  ASSERT_EQ(ring.buffers.size(), 2u);
  EXPECT_EQ(ring.buffers[1].size, 2048u);
  // Two requests that fit exactly use the whole buffer.
  ASSERT_NE(qv::allocateUpload(ring, recorder, 1048, &buffer, &offset), nullptr);
  EXPECT_EQ(buffer, first);
  EXPECT_EQ(offset, 1000u);
  EXPECT_EQ(ring.buffers[1].bytesLeft, 0u);
  // The next request doubles.
  ASSERT_NE(qv::allocateUpload(ring, recorder, 952, &buffer, &offset), nullptr);
  EXPECT_NE(buffer, first);
  EXPECT_EQ(ring.buffers[2].size, 4096u);
  qv::recycleUploadRing(ring, recorder, recorder);
  // 3000 bytes used: the next frame's first buffer is 4096 bytes.
  ASSERT_EQ(ring.buffers.size(), 1u);
  EXPECT_EQ(ring.buffers[0].size, 2048u);
  qv::queueCommandBuffer(recorder);
  qv::finishPendingWork();
  EXPECT_EQ(pool.returnCount, startCount + 1);
  {
    std::lock_guard lock(pool.mutex);
    EXPECT_EQ(pool.free[2048].size(), 1u);
    EXPECT_EQ(pool.free[4096].size(), 1u);
  }
  // The pooled 4096-byte buffer serves the next frame: no new buffer.
  ASSERT_NE(qv::allocateUpload(ring, recorder, 64, &buffer, &offset), nullptr);
  EXPECT_EQ(ring.buffers[1].size, 4096u);
  qv::recycleUploadRing(ring, recorder, recorder);
  // A ring that used nothing still returns and still counts.
  qv::recycleUploadRing(ring, recorder, recorder);
  EXPECT_EQ(ring.buffers[0].size, 1024u);
  qv::queueCommandBuffer(recorder);
  qv::finishPendingWork();
  EXPECT_EQ(pool.returnCount, startCount + 3);
}

TEST_P(GpuResources, TextureUploadReadBackByteForByte) {
  const std::uint32_t w = 7, h = 5;
  qv::PixelBuffer* pixels = qv::createPixelBuffer(w, h);
  ASSERT_NE(pixels, nullptr);
  for (std::uint32_t i = 0; i < w * h * 4; ++i) pixels->data[i] = std::uint8_t(i * 13 + 1);
  qv::TextureImage* texture = qv::newTextureImage();
  ASSERT_EQ(qv::createTextureImage(pixels, false, *texture), qv::kTextureDone);
  EXPECT_EQ(texture->width, 7.0);
  EXPECT_EQ(texture->image.state.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);

  qv::GpuBuffer out;
  ASSERT_EQ(qv::createReadBackBuffer(w * h * 4, 0, out), 0);
  qv::CommandRecorder recorder;
  qv::transitionImageLayout(texture->image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT,
                            VK_PIPELINE_STAGE_TRANSFER_BIT, qv::vkDevice.graphicsQueue, recorder);
  qv::transitionBuffer(out, qv::transferWriteUse(), recorder);
  VkBufferImageCopy region{};
  region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
  region.imageExtent = {w, h, 1};
  vkCmdCopyImageToBuffer(recorder.current, texture->image.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, out.buffer, 1,
                         &region);
  const auto* seen = static_cast<const std::uint8_t*>(qv::mapBuffer(out, recorder));
  ASSERT_NE(seen, nullptr);
  for (std::uint32_t i = 0; i < w * h * 4; ++i) ASSERT_EQ(seen[i], std::uint8_t(i * 13 + 1)) << i;
  EXPECT_EQ(texture->sizeBuffer.size, 32u);
  qv::queueCommandBuffer(recorder);
  qv::finishPendingWork();
  qv::destroyBuffer(out);
  qv::unloadImage(texture);
}

// With no command buffer to be had, an upload that needs GPU work reports the failure:
// a texture is never marked ready for sampling without its copy, a staged buffer or ring
// never counts as uploaded. Host-visible buffers need no GPU work and still succeed.
TEST_P(GpuResources, RefusedCommandBuffersFailTheUploadsThatNeedThem) {
  const bool staged = this->staged();
  qv::GpuBuffer buffer;
  ASSERT_EQ(qv::createRingBuffer(64, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, false, buffer), 0);
  qv::CommandRecorder recorder;
  ASSERT_NE(qv::mapBuffer(buffer, recorder), nullptr);
  qv::UploadRing ring;
  qv::resetUploadRing(ring, qv::uploadRings.vertex);
  VkBuffer ringBuffer;
  VkDeviceSize offset;
  ASSERT_NE(qv::allocateUpload(ring, recorder, 100, &ringBuffer, &offset), nullptr);
  qv::PixelBuffer* pixels = qv::createPixelBuffer(3, 2);
  ASSERT_NE(pixels, nullptr);
  qv::TextureImage* texture = qv::newTextureImage();

  qv::recordersRefuseCommandBuffers = true;
  EXPECT_EQ(qv::uploadBuffer(buffer, qv::transferReadUse(), recorder) != 0, staged);
  EXPECT_EQ(qv::recycleUploadRing(ring, recorder, recorder) != 0, staged);
  EXPECT_EQ(qv::createTextureImage(pixels, false, *texture), qv::kTextureUploadFailed);
  EXPECT_NE(texture->image.state.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  qv::recordersRefuseCommandBuffers = false;

  // The pixel buffer is still the caller's, and the same record uploads once buffers come.
  qv::freeTextureImage(texture);
  texture = qv::newTextureImage();
  ASSERT_EQ(qv::createTextureImage(pixels, false, *texture), qv::kTextureDone);
  EXPECT_EQ(texture->image.state.layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
  EXPECT_EQ(qv::uploadBuffer(buffer, qv::transferReadUse(), recorder), 0);
  qv::queueCommandBuffer(recorder);
  qv::finishPendingWork();
  qv::destroyBuffer(buffer);
  qv::unloadImage(texture);
}

INSTANTIATE_TEST_SUITE_P(HostMemory, GpuResources,
                         ::testing::Values(Device{false, false, "HostVisible"}, Device{true, false, "Staged"},
                                           Device{false, true, "HostVisibleOnATransferFamily"},
                                           Device{true, true, "StagedOnATransferFamily"}),
                         [](const auto& info) { return std::string(info.param.name); });

class GpuCaches : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    ASSERT_EQ(initGraphics(), "");
    qv::finishPendingWork();
  }
};

TEST_F(GpuCaches, PixelBufferSidesAndTextureLifetimes) {
  const std::uint32_t limit = qv::vkDevice.properties.limits.maxImageDimension2D;
  EXPECT_EQ(qv::pixelBufferBytes(65536, 65536), std::uint64_t(1) << 34);  // no 32-bit wrap
  qv::PixelBuffer* one = qv::createPixelBuffer(1, 1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->depth, 1u);
  qv::freePixelBuffer(one);
  qv::PixelBuffer* widest = qv::createPixelBuffer(limit, 1);
  EXPECT_NE(widest, nullptr);
  qv::freePixelBuffer(widest);
  EXPECT_EQ(qv::createPixelBuffer(limit + 1, 1), nullptr);
  EXPECT_EQ(qv::createPixelBuffer(1, limit + 1), nullptr);
  EXPECT_EQ(qv::createPixelBuffer(0, 1), nullptr);

  auto makeTexture = [] {
    qv::PixelBuffer* pixels = qv::createPixelBuffer(2, 2);
    qv::TextureImage* texture = qv::newTextureImage();
    EXPECT_EQ(qv::createTextureImage(pixels, true, *texture), qv::kTextureDone);
    return texture;
  };
  const std::size_t baseline = qv::vkDevice.allocator->liveAllocations();
  // Unbound: freed at once (the upload's pixel buffer goes when the upload retires).
  qv::TextureImage* unbound = makeTexture();
  qv::finishPendingWork();
  qv::unloadImage(unbound);
  EXPECT_EQ(qv::vkDevice.allocator->liveAllocations(), baseline);

  // Bound by a frame: freed only when that frame retires; a later frame that binds it
  // again before then delays the freeing to its own retirement.
  qv::TextureImage* bound = makeTexture();
  qv::finishPendingWork();
  qv::CommandRecorder frameA, frameB;
  qv::commandBufferForQueue(frameA, qv::vkDevice.graphicsQueue);
  ASSERT_TRUE(qv::keepAliveThisFrame(frameA, bound->keepAlive));
  qv::queueCommandBuffer(frameA);
  qv::SubmitTicket ticketA, ticketB;
  qv::submitPending(ticketA);
  qv::unloadImage(bound);
  EXPECT_GT(qv::vkDevice.allocator->liveAllocations(), baseline);
  // Frame B binds it again while frame A still holds it.
  qv::commandBufferForQueue(frameB, qv::vkDevice.graphicsQueue);
  ASSERT_TRUE(qv::keepAliveThisFrame(frameB, bound->keepAlive));
  qv::queueCommandBuffer(frameB);
  qv::submitPending(ticketB);
  qv::retireSubmitTicket(ticketA);
  EXPECT_GT(qv::vkDevice.allocator->liveAllocations(), baseline);
  qv::retireSubmitTicket(ticketB);
  EXPECT_EQ(qv::vkDevice.allocator->liveAllocations(), baseline);
}

TEST_F(GpuCaches, SamplersSharedByKey) {
  const std::size_t before = qv::samplerCount();  // the default sampler exists
  EXPECT_GE(before, 1u);
  VkSampler a = qv::acquireSampler({1, 0, 1, 4.0f});
  ASSERT_NE(a, VK_NULL_HANDLE);
  EXPECT_EQ(qv::acquireSampler({1, 0, 1, 4.0f}), a);
  VkSampler repeating = qv::acquireSampler({1, 1, 1, 4.0f});
  EXPECT_NE(repeating, a);
  // The clamp mode alone makes another sampler (clamp to the border, not the edge).
  VkSampler border = qv::acquireSampler({1, 0, 0, 4.0f});
  EXPECT_NE(border, a);
  EXPECT_EQ(qv::acquireSampler({1, 0, 0, 4.0f}), border);
  // NaN anisotropy is the default anisotropy, not a key of its own.
  EXPECT_EQ(qv::acquireSampler({0, 0, 0, std::nanf("")}), qv::acquireSampler(qv::defaultSamplerKey()));
  EXPECT_EQ(qv::samplerCount(), before + 3);
}

TEST_F(GpuCaches, DescriptorLayoutsAndSets) {
  const std::uint32_t both = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
  qv::DescriptorLayout* empty = qv::getDescriptorSetLayout({0, 0, both});
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->updateTemplate, VK_NULL_HANDLE);
  EXPECT_EQ(qv::getDescriptorSetLayout({0, 0, both}), empty);
  qv::DescriptorLayout* full = qv::getDescriptorSetLayout({64, 1, both});
  ASSERT_NE(full, nullptr);
  EXPECT_NE(full, empty);
  EXPECT_NE(full->updateTemplate, VK_NULL_HANDLE);
  EXPECT_EQ(full->uniformStride % qv::vkDevice.properties.limits.minUniformBufferOffsetAlignment, 0u);

  qv::UploadRing uniforms;
  qv::resetUploadRing(uniforms, qv::uploadRings.uniform);
  qv::CommandRecorder graphics, upload;
  qv::commandBufferForQueue(graphics, qv::vkDevice.graphicsQueue);
  qv::DescriptorTarget target{&graphics, &upload, &uniforms};

  // No bindings: still a set, nothing written.
  qv::StageDescriptors none;
  qv::initStageDescriptors(none, empty);
  EXPECT_EQ(qv::updateDescriptorSets(target, none), qv::kDescriptorsReady);
  EXPECT_NE(none.set, VK_NULL_HANDLE);

  // An empty image slot refuses before any upload; the flags stay for the next try.
  qv::StageDescriptors stage;
  qv::initStageDescriptors(stage, full);
  EXPECT_EQ(qv::updateDescriptorSets(target, stage), qv::kDescriptorEmptyImage);
  EXPECT_TRUE(stage.dirty);
  EXPECT_TRUE(stage.uniformDirty);
  EXPECT_EQ(uniforms.buffers.size(), 1u);

  qv::PixelBuffer* pixels = qv::createPixelBuffer(1, 1);
  qv::TextureImage* texture = qv::newTextureImage();
  ASSERT_EQ(qv::createTextureImage(pixels, false, *texture), 0);
  qv::finishPendingWork();
  stage.images[0] = &texture->keepAlive;
  stage.imageInfo(0) = {qv::acquireSampler(qv::defaultSamplerKey()), texture->image.view,
                        VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
  float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::memcpy(stage.uniformData(), matrix, sizeof matrix);
  ASSERT_EQ(qv::updateDescriptorSets(target, stage), qv::kDescriptorsReady);
  EXPECT_FALSE(stage.dirty);
  EXPECT_FALSE(stage.uniformDirty);
  EXPECT_EQ(stage.bufferInfo().range, 64u);
  EXPECT_EQ(texture->keepAlive.users, 1);
  // Nothing changed: nothing happens.
  const VkDescriptorSet first = stage.set;
  EXPECT_EQ(qv::updateDescriptorSets(target, stage), qv::kDescriptorsReady);
  EXPECT_EQ(stage.set, first);
  // New uniform data alone is a new copy further on in the same ring buffer: the set stays,
  // only the dynamic offset moves.
  const std::uint32_t firstOffset = stage.dynamicOffset;
  stage.uniformDirty = true;
  EXPECT_EQ(qv::updateDescriptorSets(target, stage), qv::kDescriptorsReady);
  EXPECT_EQ(stage.set, first);
  EXPECT_EQ(stage.dynamicOffset, firstOffset + full->uniformStride);
  EXPECT_FALSE(stage.uniformDirty);
  EXPECT_EQ(graphics.setReturns.size(), 1u);
  // A change takes another set and hands the old one back through the frame.
  stage.dirty = true;
  ASSERT_EQ(qv::updateDescriptorSets(target, stage), qv::kDescriptorsReady);
  EXPECT_NE(stage.set, first);
  ASSERT_EQ(graphics.setReturns.size(), 2u);
  qv::recycleUploadRing(uniforms, upload, graphics);
  qv::queueCommandBuffer(upload);
  qv::queueCommandBuffer(graphics);
  qv::finishPendingWork();
  // Both sets it let go (the one of the refused try and the first written one) are back.
  EXPECT_EQ(full->freeSets.size(), 2u);
  // The last one returned serves the next request of the layout.
  stage.dirty = true;
  qv::commandBufferForQueue(graphics, qv::vkDevice.graphicsQueue);
  ASSERT_EQ(qv::updateDescriptorSets(target, stage), qv::kDescriptorsReady);
  EXPECT_EQ(stage.set, first);
  qv::recycleUploadRing(uniforms, upload, graphics);

  // New uniforms copied into a frame whose set is then refused: the next frame's try
  // copies them again into its own ring (the refused frame's copy is gone with its ring)
  // and the set names that copy. A frame's copy first, so the set's buffer is one still
  // in flight and the refused frame's copy lands in another.
  stage.uniformDirty = true;
  ASSERT_EQ(qv::updateDescriptorSets(target, stage), qv::kDescriptorsReady);
  qv::recycleUploadRing(uniforms, upload, graphics);
  stage.uniformDirty = true;
  qv::descriptorSetsRefused = true;
  EXPECT_EQ(qv::updateDescriptorSets(target, stage), qv::kDescriptorNoSet);
  qv::descriptorSetsRefused = false;
  EXPECT_TRUE(stage.uniformDirty);
  qv::recycleUploadRing(uniforms, upload, graphics);
  ASSERT_EQ(qv::updateDescriptorSets(target, stage), qv::kDescriptorsReady);
  ASSERT_EQ(uniforms.buffers.size(), 2u);
  EXPECT_EQ(stage.bufferInfo().buffer, uniforms.buffers[1].buffer);
  EXPECT_EQ(stage.dynamicOffset, 0u);
  EXPECT_FALSE(stage.uniformDirty);
  qv::recycleUploadRing(uniforms, upload, graphics);
  qv::queueCommandBuffer(upload);
  qv::queueCommandBuffer(graphics);
  qv::finishPendingWork();
  qv::unloadImage(texture);
}

TEST_F(GpuCaches, DescriptorPoolsFollowTheEngineCounts) {
  qv::DescriptorLayout* layout = qv::getDescriptorSetLayout({0, 3, VK_SHADER_STAGE_FRAGMENT_BIT});
  ASSERT_NE(layout, nullptr);
  qv::UploadRing uniforms;
  qv::resetUploadRing(uniforms, qv::uploadRings.uniform);
  qv::CommandRecorder graphics, upload;
  qv::DescriptorTarget target{&graphics, &upload, &uniforms};
  const std::size_t pools = qv::descriptorPoolCount();
  // 512 samplers hold 170 sets of 3 images; the 171st needs a new pool even when the driver
  // would hand out more.
  std::vector<qv::StageDescriptors> stages(171);
  for (qv::StageDescriptors& stage : stages) {
    qv::initStageDescriptors(stage, layout);
    // Images are not looked at before the set is had; an empty slot still takes a set.
    EXPECT_EQ(qv::updateDescriptorSets(target, stage), qv::kDescriptorEmptyImage);
  }
  EXPECT_EQ(qv::descriptorPoolCount(), std::max<std::size_t>(pools, 1) + 1);
}

class PipelineCacheRun : public GraphicsTest {
 protected:
  void SetUp() override {
    GraphicsTest::SetUp();
    ASSERT_TRUE(qv::setWritableDir(folder.path().string()));
    ASSERT_TRUE(qv::mountGameSource(folder.path().string()));
  }
  void TearDown() override {
    GraphicsTest::TearDown();
    qv::unmountGameSources();
  }
  // One start and orderly end of the renderer; its log.
  std::string run() {
    qvtest::LogCapture log;
    EXPECT_EQ(initGraphics(), "");
    qv::shutdownGraphics();
    return log.text();
  }
  std::filesystem::path file() const { return folder.path() / "VkPipelineCache"; }
  qvtest::TempFolder folder;
};

TEST_F(PipelineCacheRun, WrittenAtShutdownReadAtTheNextStartReplacedWhenDamaged) {
  EXPECT_NE(run().find("Starting new Vulkan cache"), std::string::npos);
  ASSERT_TRUE(std::filesystem::exists(file()));
  EXPECT_GE(std::filesystem::file_size(file()), qv::kPipelineCacheHeaderSize);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "VkPipelineCache.new"));
  EXPECT_EQ(run().find("Starting new Vulkan cache"), std::string::npos);

  // Another driver's file: refused with the note, then replaced by a good one.
  std::string bytes = qvtest::readFile(file());
  bytes[36] = char(bytes[36] + 1);
  qvtest::writeFile(file(), bytes);
  EXPECT_NE(run().find("Starting new Vulkan cache"), std::string::npos);
  EXPECT_EQ(run().find("Starting new Vulkan cache"), std::string::npos);
  // A file cut inside its header.
  qvtest::writeFile(file(), qvtest::readFile(file()).substr(0, 20));
  EXPECT_NE(run().find("Starting new Vulkan cache"), std::string::npos);
  EXPECT_EQ(run().find("Starting new Vulkan cache"), std::string::npos);
}

// What the driver is given at the next start is exactly the data the file holds behind
// its header.
TEST_F(PipelineCacheRun, TheDriverGetsTheBytesTheFileHolds) {
  run();
  const std::string bytes = qvtest::readFile(file());
  ASSERT_GT(bytes.size(), qv::kPipelineCacheHeaderSize);
  static PFN_vkGetDeviceProcAddr realLookup;
  static PFN_vkCreatePipelineCache realCreate;
  static std::string given;
  static int calls;
  given.clear();
  calls = 0;
  ASSERT_EQ(qv::startGraphicsInstance("qvtest", window_->get()), "");
  realLookup = vkGetDeviceProcAddr;
  vkGetDeviceProcAddr = [](VkDevice device, const char* name) -> PFN_vkVoidFunction {
    if (std::strcmp(name, "vkCreatePipelineCache") != 0) return realLookup(device, name);
    realCreate = reinterpret_cast<PFN_vkCreatePipelineCache>(realLookup(device, name));
    return reinterpret_cast<PFN_vkVoidFunction>(+[](VkDevice d, const VkPipelineCacheCreateInfo* info,
                                                    const VkAllocationCallbacks* allocator, VkPipelineCache* cache) {
      ++calls;
      given.assign(static_cast<const char*>(info->pInitialData), info->initialDataSize);
      return realCreate(d, info, allocator, cache);
    });
  };
  const std::string error = qv::chooseGraphicsDevice("", window_->get());
  vkGetDeviceProcAddr = realLookup;
  ASSERT_EQ(error, "");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(given, bytes.substr(qv::kPipelineCacheHeaderSize));
}

TEST_F(PipelineCacheRun, RefusedCacheSkipsTheDevice) {
  // Device entry points are loaded when the device is made: the refusal goes in through
  // the loader's lookup.
  static PFN_vkGetDeviceProcAddr realLookup;
  qvtest::LogCapture log;
  ASSERT_EQ(qv::startGraphicsInstance("qvtest", window_->get()), "");
  realLookup = vkGetDeviceProcAddr;
  vkGetDeviceProcAddr = [](VkDevice device, const char* name) -> PFN_vkVoidFunction {
    if (std::strcmp(name, "vkCreatePipelineCache") == 0)
      return reinterpret_cast<PFN_vkVoidFunction>(+[](VkDevice, const VkPipelineCacheCreateInfo*,
                                                      const VkAllocationCallbacks*, VkPipelineCache* cache) {
        *cache = VK_NULL_HANDLE;
        return VK_ERROR_OUT_OF_HOST_MEMORY;
      });
    return realLookup(device, name);
  };
  const std::string error = qv::chooseGraphicsDevice("", window_->get());
  vkGetDeviceProcAddr = realLookup;
  EXPECT_NE(error.find("is incompatible:\n * Cache fail."), std::string::npos) << error;
  EXPECT_EQ(qv::vkDevice.device, VK_NULL_HANDLE);
}

class GpuUploadThreaded : public GpuCaches {
 protected:
  void loaderUploadsWhileTheGameThreadSubmits();
};

// The same on a device with a transfer-only queue family: the loader records its copies on
// the transfer queue while the game thread submits on the graphics queue.
class GpuUploadThreadedOnATransferFamily : public GpuUploadThreaded {
 protected:
  void SetUp() override {
    transferFamily_ = true;
    GpuUploadThreaded::SetUp();
  }
};

TEST_F(GpuUploadThreaded, LoaderUploadsWhileTheGameThreadSubmits) { loaderUploadsWhileTheGameThreadSubmits(); }

TEST_F(GpuUploadThreadedOnATransferFamily, LoaderUploadsWhileTheGameThreadSubmits) {
  loaderUploadsWhileTheGameThreadSubmits();
}

void GpuUploadThreaded::loaderUploadsWhileTheGameThreadSubmits() {
  std::atomic<bool> done{false};
  std::atomic<int> made{0};
  std::thread loader([&] {
    for (int i = 0; i < 20; ++i) {
      qv::PixelBuffer* pixels = qv::createPixelBuffer(16, 16);
      if (!pixels) continue;
      std::memset(pixels->data, i, 16 * 16 * 4);
      qv::TextureImage* texture = qv::newTextureImage();
      if (qv::createTextureImage(pixels, false, *texture) == 0) {
        ++made;
        qv::unloadImage(texture);
      } else {
        qv::freePixelBuffer(pixels);
        delete texture;
      }
    }
    done = true;
  });
  qv::UploadRing ring;
  qv::resetUploadRing(ring, qv::uploadRings.vertex);
  while (!done) {
    qv::CommandRecorder frame;
    VkBuffer buffer;
    VkDeviceSize offset;
    qv::allocateUpload(ring, frame, 96, &buffer, &offset);
    qv::recycleUploadRing(ring, frame, frame);
    qv::commandBufferForQueue(frame, qv::vkDevice.graphicsQueue);
    qv::queueCommandBuffer(frame);
    qv::SubmitTicket ticket;
    qv::submitPending(ticket);
    qv::retireSubmitTicket(ticket);
  }
  loader.join();
  qv::finishPendingWork();
  EXPECT_EQ(made.load(), 20);
}

}  // namespace
