#include "graphics/canvas.h"

#include <algorithm>
#include <new>

#include "core/log.h"
#include "graphics/draw_state.h"
#include "graphics/game_size.h"
#include "graphics/vulkan/canvas_buffer.h"
#include "graphics/vulkan/device.h"
#include "graphics/vulkan/sampler_cache.h"
#include "graphics/vulkan/swapchain.h"
#include "graphics/vulkan/texture_image.h"

namespace qv {

Canvas* currentCanvas = nullptr;
std::vector<Canvas*> canvasStack;
Canvas* gameCanvas = nullptr;
Canvas windowCanvas;

Canvas* defaultCanvas() { return gameCanvas && !gameSizeFollowsWindow ? gameCanvas : &windowCanvas; }

Dye identityDye() {
  Dye dye{};
  for (int i = 0; i < 4; ++i) dye.rows[i * 4 + i] = 1.0f;
  return dye;
}

VkViewport canvasViewport(float width, float height) {
  // "Matrix" maps pixel y to clip 1 - 2y/H; the flipped viewport puts y = 0 on a canvas's
  // first memory row. A canvas thus keeps its bottom row first, as an image does, and a
  // canvas drawn like an image (texture row 0 at drawing y 0) keeps its pixels.
  return {0, height, width, -height, 0, 1};
}

VkViewport windowViewport(float width, float height) {
  // The swapchain image shows its first memory row at the top of the window: an upright
  // viewport puts y = 0 on the bottom row, so drawing coordinates point up on the window
  // as on canvases, as the mouse positions do.
  return {0, 0, width, height, 0, 1};
}

Canvas* newCanvas() {
  auto* canvas = new (std::nothrow) Canvas;
  if (!canvas) return nullptr;
  canvas->canvasLifetime.owner = canvas;
  canvas->framebufferLifetime.owner = canvas;
  return canvas;
}

namespace {

void destroyCanvasState(Canvas& canvas) {
  for (SubmitTicket& ticket : canvas.tickets) retireSubmitTicket(ticket);
  for (CommandRecorder& recorder : canvas.uploadRecorders) discardRecorder(recorder);
  for (CommandRecorder& recorder : canvas.graphicsRecorders) discardRecorder(recorder);
  // Ring buffers never handed to a ticket go straight back to their pools.
  for (std::uint32_t i = 0; i < kMaxCanvasFrames; ++i)
    for (UploadRing* ring : {&canvas.uniformRings[i], &canvas.vertexRings[i]}) {
      if (!ring->pool) continue;
      RingReturn returned{std::move(ring->buffers), ring->pool};
      returnRingBuffers(returned);
      ring->buffers.clear();
      ring->pool = nullptr;
    }
  for (auto& [serial, instance] : canvas.instances)
    for (StageInstance* stage : {&instance.shaper, &instance.painter}) {
      for (KeepAlive* slot : stage->descriptors.images)
        if (slot) releaseKeepAliveUse(*slot);
      if (stage->descriptors.set) returnDescriptorSet({stage->descriptors.set, stage->descriptors.layout});
    }
  canvas.instances.clear();
}

void destroyCanvasFramebuffers(void* owner) {
  auto* canvas = static_cast<Canvas*>(owner);
  releaseFrameBindings(*canvas);
  for (VkFramebuffer framebuffer : canvas->framebuffers) vkDestroyFramebuffer(vkDevice.device, framebuffer, nullptr);
  canvas->framebuffers.clear();
}

void freeCanvas(void* owner) {
  auto* canvas = static_cast<Canvas*>(owner);
  for (GpuImage& image : canvas->depthImages) destroyCanvasImage(image);
  for (GpuImage& image : canvas->frameImages) destroyCanvasImage(image);
  if (canvas->quadBuffer.buffer) destroyBuffer(canvas->quadBuffer);
  destroyCanvasState(*canvas);
  delete canvas;
}

// A record whose targets were never made: nothing but the record and its state.
void discardCanvas(Canvas* canvas) {
  destroyCanvasState(*canvas);
  delete canvas;
}

GpuImage makeImage(VkFormat format, std::uint32_t width, std::uint32_t height, VkImageUsageFlags usage,
                   float priority, bool* ok) {
  GpuImage image;
  VkImageCreateInfo info = vkRecord<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = format;
  info.extent = {width, height, 1};
  info.mipLevels = 1;
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.tiling = VK_IMAGE_TILING_OPTIMAL;
  info.usage = usage;
  info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
  info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
  *ok = vkDevice.allocator->createImage(info, {0, priority}, &image.image, &image.allocation) == VK_SUCCESS;
  if (!*ok) return GpuImage{};
  if (!createImageView2D(image, format)) {
    destroyCanvasImage(image);
    *ok = false;
  }
  return image;
}

}  // namespace

void initCanvasFrames(std::int32_t targetKind, std::uint32_t frameCount, Canvas& canvas) {
  // Every stack has its base level from the start: a canvas can be the current one before
  // its first frame begins (the default canvas after the game canvas was dropped).
  canvas.samplerStack.assign(1, acquireSampler(defaultSamplerKey()));
  canvas.materialStack.assign(1, nullptr);
  canvas.dyeStack.assign(1, identityDye());
  canvas.matrixStack.assign(1, identityMatrix());
  canvas.scissorStack.assign(1, ScissorRect{0, 0, canvas.width, canvas.height});
  canvas.targetKind = targetKind;
  canvas.frameCount = frameCount;
  canvas.frameIndex = 0;
  canvas.lastFrameIndex = frameCount - 1;
  canvas.graphicsRecorders.resize(frameCount);
  canvas.uploadRecorders.resize(frameCount);
  canvas.graphics = &canvas.graphicsRecorders[0];
  canvas.upload = &canvas.uploadRecorders[0];
  for (std::uint32_t i = 0; i < frameCount; ++i) {
    resetUploadRing(canvas.uniformRings[i], uploadRings.uniform);
    resetUploadRing(canvas.vertexRings[i], uploadRings.vertex);
  }
}

int createCanvasTargets(const CanvasSpec& spec, Canvas* canvas) {
  canvas->width = std::uint32_t(spec.width);
  canvas->height = std::uint32_t(spec.height);
  canvas->renderPass = getRenderPass(spec.key, spec.subkey);
  if (!canvas->renderPass) {
    discardCanvas(canvas);
    return 1;
  }
  const std::uint32_t frameCount = spec.oneOff ? 1 : std::uint32_t(spec.subkey.frameCount);
  initCanvasFrames(spec.key.depth ? 1 : 0, frameCount, *canvas);
  const float w = float(spec.width), h = float(spec.height);
  canvas->viewport = canvasViewport(w, h);
  canvas->pixelToClip[0] = 2.0 / double(w);
  canvas->pixelToClip[1] = -2.0 / double(h);
  CommandRecorder& upload = *canvas->upload;
  commandBufferForQueue(upload, vkDevice.graphicsQueue);
  if (createCanvasBuffer(canvas->width, canvas->height, upload, canvas->quadBuffer) != 0) {
    discardCanvas(canvas);
    return 2;
  }
  canvas->clearValues = spec.clearValues;
  if (canvas->clearValues.empty()) canvas->clearValues.push_back(VkClearValue{});
  if (spec.key.depth && canvas->clearValues.size() <= 1) {
    VkClearValue depth{};
    depth.depthStencil = {1.0f, 0};
    canvas->clearValues.push_back(depth);
  }

  bool ok = true;
  for (std::uint32_t i = 0; i < frameCount && ok; ++i) {
    VkImageUsageFlags usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                              VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    if (i == canvas->lastFrameIndex) usage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    GpuImage colour = makeImage(VkFormat(spec.key.colourFormat), canvas->width, canvas->height, usage, spec.priority, &ok);
    if (!ok) break;
    canvas->frameImages.push_back(colour);
    GpuImage& image = canvas->frameImages.back();
    if (i == canvas->lastFrameIndex) {
      // A canvas drawn before it was ever rendered shows its background. Without a command
      // buffer for that clear the image would count as ready for sampling with nothing in
      // it: the canvas fails instead.
      if (!upload.current) {
        ok = false;
        break;
      }
      transitionImageLayout(image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
                            VK_PIPELINE_STAGE_TRANSFER_BIT, vkDevice.graphicsQueue, upload);
      VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      vkCmdClearColorImage(upload.current, image.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           &canvas->clearValues[0].color, 1, &range);
      transitionImageLayout(image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_SHADER_READ_BIT,
                            VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, vkDevice.graphicsQueue, upload);
    }
    std::vector<VkImageView> views{image.view};
    if (spec.key.depth) {
      GpuImage depth = makeImage(vkDevice.depthFormat, canvas->width, canvas->height,
                                 VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, spec.priority, &ok);
      if (!ok) break;
      canvas->depthImages.push_back(depth);
      transitionImageLayout(canvas->depthImages.back(), kDepthAttachmentLayout,
                            VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT,
                            vkDevice.graphicsQueue, upload);
      views.push_back(canvas->depthImages.back().view);
    }
    VkFramebufferCreateInfo info = vkRecord<VkFramebufferCreateInfo>(VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO);
    info.renderPass = canvas->renderPass;
    info.attachmentCount = std::uint32_t(views.size());
    info.pAttachments = views.data();
    info.width = canvas->width;
    info.height = canvas->height;
    info.layers = 1;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    ok = vkCreateFramebuffer(vkDevice.device, &info, nullptr, &framebuffer) == VK_SUCCESS && framebuffer;
    if (ok) canvas->framebuffers.push_back(framebuffer);
  }
  // The background clear is queued, not run: a canvas let go before it is submitted
  // waits for it instead of being freed under it.
  keepAliveThisFrame(upload, canvas->canvasLifetime);
  queueCommandBuffer(upload);
  if (!ok) {
    releaseCanvas(canvas);
    return 4;
  }
  return 0;
}

Canvas* beginCanvas(Canvas* canvas) {
  if (canvas->pushCount++ > 0) return canvas;
  retireSubmitTicket(canvas->tickets[canvas->frameIndex]);
  commandBufferForQueue(*canvas->graphics, vkDevice.graphicsQueue);
  commandBufferForQueue(*canvas->upload, vkDevice.graphicsQueue);
  addKeepAliveUse(canvas->canvasLifetime);
  addKeepAliveUse(canvas->framebufferLifetime);
  GpuImage& image = canvas->frameImages[canvas->frameIndex];
  transitionImageLayout(image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, vkDevice.graphicsQueue, *canvas->upload);
  const VkRect2D area{{0, 0}, {canvas->width, canvas->height}};
  if (VkCommandBuffer commands = canvas->commands()) {
    VkRenderPassBeginInfo begin = vkRecord<VkRenderPassBeginInfo>(VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO);
    begin.renderPass = canvas->renderPass;
    begin.framebuffer = canvas->framebuffers[canvas->frameIndex];
    begin.renderArea = area;
    begin.clearValueCount = std::uint32_t(canvas->clearValues.size());
    begin.pClearValues = canvas->clearValues.data();
    vkCmdBeginRenderPass(commands, &begin, VK_SUBPASS_CONTENTS_INLINE);
  }
  resetCanvasState(*canvas, area);
  return canvas;
}

namespace {

// The end of a render: the pass closed, the frame image made ready for sampling, the
// frame's rings uploaded and handed to the graphics recorder, whose draws read them.
void closeCanvasRender(Canvas* canvas) {
  if (VkCommandBuffer commands = canvas->commands()) vkCmdEndRenderPass(commands);
  // The render pass leaves the image in COLOR_ATTACHMENT_OPTIMAL: the state says so, and
  // the barrier to sampling follows on the same command buffer.
  GpuImage& image = canvas->frameImages[canvas->frameIndex];
  transitionImageLayout(image, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_SHADER_READ_BIT,
                        VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT, vkDevice.graphicsQueue, *canvas->graphics);
  recycleUploadRing(canvas->uniformRings[canvas->frameIndex], *canvas->upload, *canvas->graphics);
  recycleUploadRing(canvas->vertexRings[canvas->frameIndex], *canvas->upload, *canvas->graphics);
}

// The frame after the render is the next one; the uses beginCanvas took go.
void advanceCanvasFrame(Canvas* canvas) {
  canvas->lastFrameIndex = canvas->frameIndex;
  canvas->frameIndex = canvas->frameIndex + 1 == canvas->frameCount ? 0 : canvas->frameIndex + 1;
  canvas->graphics = &canvas->graphicsRecorders[canvas->frameIndex];
  canvas->upload = &canvas->uploadRecorders[canvas->frameIndex];
  releaseKeepAliveUse(canvas->framebufferLifetime);
  releaseKeepAliveUse(canvas->canvasLifetime);
}

}  // namespace

void endCanvas(Canvas* canvas) {
  closeCanvasRender(canvas);
  queueCommandBuffer(*canvas->upload);
  queueCommandBuffer(*canvas->graphics);
  SubmitTicket& slot = canvas->tickets[canvas->frameIndex];
  retireSubmitTicket(slot);
  submitPending(slot);
  advanceCanvasFrame(canvas);
}

CanvasSpec chunkCanvasSpec(std::int32_t width, std::int32_t height) {
  CanvasSpec spec;
  spec.width = width;
  spec.height = height;
  // The pass is the one of two-frame canvases: a pass does not depend on the frames.
  spec.subkey.frameCount = 2;
  spec.priority = 0.25f;
  spec.oneOff = true;
  return spec;
}

namespace {

// The largest device-local memory heap, in bytes (0 without a device).
std::uint64_t largestDeviceHeap() {
  if (!vkDevice.physicalDevice) return 0;
  VkPhysicalDeviceMemoryProperties memory{};
  vkGetPhysicalDeviceMemoryProperties(vkDevice.physicalDevice, &memory);
  std::uint64_t largest = 0;
  for (std::uint32_t i = 0; i < memory.memoryHeapCount; ++i)
    if (memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT)
      largest = std::max<std::uint64_t>(largest, memory.memoryHeaps[i].size);
  return largest;
}

std::string megabytes(std::uint64_t bytes) { return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB"; }

}  // namespace

Canvas* makeChunkCanvas(std::uint32_t width, std::uint32_t height, std::string* reason) {
  auto refuse = [reason](std::string why) -> Canvas* {
    if (reason) *reason = std::move(why);
    return nullptr;
  };
  if (reason) reason->clear();
  if (!vkDevice.device) return refuse("there is no graphics device");
  if (width < 1 || height < 1) return refuse("it has no pixels");
  const std::uint32_t limit =
      std::min<std::uint32_t>(kMaxCanvasSide, vkDevice.properties.limits.maxImageDimension2D);
  if (width > limit || height > limit)
    return refuse("it is wider or taller than the device's largest image (" + std::to_string(limit) + " pixels)");
  // One image of four float channels: a size no heap holds is refused before the device
  // is asked for it.
  const std::uint64_t bytes = std::uint64_t(width) * height * 16, heap = largestDeviceHeap();
  if (bytes > heap)
    return refuse("its canvas needs " + megabytes(bytes) + " of video memory in one piece, more than the device's " +
                  megabytes(heap));
  Canvas* canvas = newCanvas();
  if (!canvas) {
    logError("OOM");
    return refuse("out of memory");
  }
  if (createCanvasTargets(chunkCanvasSpec(std::int32_t(width), std::int32_t(height)), canvas) != 0)
    return refuse("the device could not make its canvas of " + megabytes(bytes) + " (out of video memory)");
  return canvas;
}

void endCanvasIntoTexture(Canvas* canvas, TextureImage& texture) {
  --canvas->pushCount;
  closeCanvasRender(canvas);
  // Only queued: the next submission, of whichever thread, carries this work, in order
  // after the uploads of the tiles it samples. Until that work has retired it holds the
  // canvas and the texture; the framebuffers' use comes first, as retirement drops the
  // uses in order and the framebuffers' header lives in the canvas record.
  keepAliveThisFrame(*canvas->graphics, canvas->framebufferLifetime);
  keepAliveThisFrame(*canvas->graphics, canvas->canvasLifetime);
  keepAliveThisFrame(*canvas->graphics, texture.keepAlive);
  queueCommandBuffer(*canvas->upload);
  queueCommandBuffer(*canvas->graphics);
  // The one frame image and the quad buffer are the texture's from here: the canvas
  // record frees only what is left (the framebuffer still names the image's view until
  // the work retires, and the texture outlives that work).
  texture.image = canvas->frameImages[canvas->frameIndex];
  texture.sizeBuffer = canvas->quadBuffer;
  texture.width = canvas->width;
  texture.height = canvas->height;
  texture.clampEdges = true;
  canvas->frameImages.clear();
  canvas->quadBuffer = GpuBuffer{};
  advanceCanvasFrame(canvas);
  releaseCanvas(canvas);
}

void pushCanvas(Canvas* canvas) {
  canvasStack.push_back(canvas);
  currentCanvas = beginCanvas(canvas);
}

void popCanvas() {
  if (canvasStack.empty()) return;
  Canvas* canvas = canvasStack.back();
  canvasStack.pop_back();
  currentCanvas = canvasStack.empty() ? defaultCanvas() : canvasStack.back();
  if (--canvas->pushCount == 0) endCanvas(canvas);
}

void closeCanvasStack() {
  currentCanvas = defaultCanvas();
  std::vector<Canvas*> left;
  left.swap(canvasStack);
  for (Canvas* canvas : left)
    if (--canvas->pushCount == 0) endCanvas(canvas);
}

void releaseCanvas(Canvas* canvas) {
  releaseKeepAlive(canvas->framebufferLifetime, &destroyCanvasFramebuffers);
  releaseKeepAlive(canvas->canvasLifetime, &freeCanvas);
}

void setWindowCanvasExtent(std::uint32_t width, std::uint32_t height) {
  Canvas& canvas = windowCanvas;
  canvas.width = width;
  canvas.height = height;
  canvas.viewport = windowViewport(float(width), float(height));
  canvas.pixelToClip[0] = 2.0 / double(width);
  canvas.pixelToClip[1] = -2.0 / double(height);
  if (canvas.clearValues.empty()) canvas.clearValues.push_back(VkClearValue{});
  canvas.clearValues.resize(1);
}

void releaseWindowCanvas() {
  Canvas& canvas = windowCanvas;
  releaseFrameBindings(canvas);
  destroyCanvasState(canvas);
  canvas.graphicsRecorders.clear();
  canvas.uploadRecorders.clear();
  canvas.graphics = canvas.upload = nullptr;
  canvas.samplerStack.clear();
  canvas.materialStack.clear();
  canvas.dyeStack.clear();
  canvas.scissorStack.clear();
  canvas.pushCount = 0;
  canvas.lastBound = LastBound{};
  if (currentCanvas == &canvas) currentCanvas = nullptr;
}

}  // namespace qv
