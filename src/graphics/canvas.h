#pragma once
// Canvases: render targets that scripts and the engine draw into, each with its ring of
// frame images, its own recorders and tickets, and its draw state (matrix, dye, scissor,
// sampler and material stacks).
//
// How to use (game thread):
// - Every draw call records into `currentCanvas` (never null once the renderer is up).
//   Draw code reads the draw state through draw_state.h and records with `canvasDraw` /
//   `canvasDrawVertices`.
// - `pushCanvas(c)` redirects drawing into c (its render begins at its outermost push);
//   `popCanvas()` goes back and, at the outermost pop, submits c's frame.
// - To draw a canvas elsewhere, sample `canvasFinishedImage(c)` (the last finished frame)
//   and keep the canvas alive for the frame with `keepAliveThisFrame(recorder,
//   c->canvasLifetime)`.
// - `windowCanvas` renders into the swapchain (the render step begins and ends it);
//   `gameCanvas` is the fixed-size game image while the game size is locked.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "graphics/material_instance.h"
#include "graphics/vulkan/buffers.h"
#include "graphics/vulkan/command_recorder.h"
#include "graphics/vulkan/gpu_image.h"
#include "graphics/vulkan/render_pass.h"
#include "graphics/vulkan/submission.h"
#include "graphics/vulkan/upload_ring.h"

namespace qv {

struct Material;

constexpr std::uint32_t kMaxCanvasFrames = 3;

// right (x, y, z), up, forward, translation: a point (px, py) maps to
// right.xy * px + up.xy * py + translation.xy.
struct DrawMatrix {
  double right[3];
  double up[3];
  double forward[3];
  double translation[3];
};
static_assert(sizeof(DrawMatrix) == 12 * sizeof(double));

// The colour matrix (four rows r, g, b, a) and the offset row.
struct Dye {
  float rows[16];
  float offset[4];
};
Dye identityDye();

struct ScissorRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What the canvas's command buffer has bound, so repeated binds are skipped.
struct LastBound {
  StageInstance* shaper = nullptr;
  StageInstance* painter = nullptr;
  Material* material = nullptr;
  VkBuffer vertexBuffer = VK_NULL_HANDLE;
  VkDeviceSize vertexOffset = 0;
};

struct Canvas {
  std::vector<CommandRecorder> graphicsRecorders;  // draws and the render pass
  std::vector<CommandRecorder> uploadRecorders;    // barriers before the render pass, uploads
  CommandRecorder* graphics = nullptr;             // the entries of frameIndex
  CommandRecorder* upload = nullptr;
  std::array<SubmitTicket, kMaxCanvasFrames> tickets;
  VkViewport viewport{};
  double pixelToClip[2] = {0, 0};
  std::int32_t targetKind = 0;  // CanvasTargetKind: 0 canvas2D, 1 canvas3D, 2 screen
  std::uint32_t frameCount = 0;
  std::uint32_t frameIndex = 0;
  std::uint32_t lastFrameIndex = 0;
  std::array<UploadRing, kMaxCanvasFrames> uniformRings;
  std::array<UploadRing, kMaxCanvasFrames> vertexRings;
  std::map<std::uint64_t, MaterialInstance> instances;  // by material serial
  LastBound lastBound;
  std::vector<VkClearValue> clearValues;  // colour first, then depth for a canvas with depth

  // The draw state.
  std::vector<DrawMatrix> matrixStack;  // level 0 is the base
  float matrixBlock[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  bool matrixDirty = true;
  std::vector<VkSampler> samplerStack;
  // Whether the sampler last looked at filters (textured draws ask per draw; the top
  // sampler seldom changes, and the cache answers under its lock).
  VkSampler filterAsked = VK_NULL_HANDLE;
  bool filterAnswer = false;
  std::vector<Material*> materialStack;
  // A built-in material pushed while it was still loading: its name, and the depth of its
  // empty entry on materialStack (0: none), so that a draw meeting the entry can say so.
  std::string loadingMaterial;
  std::size_t loadingMaterialDepth = 0;
  std::vector<ScissorRect> scissorStack;
  std::vector<Dye> dyeStack;

  // Every frame that renders or samples the canvas holds a use of canvasLifetime; every
  // frame that renders it a use of framebufferLifetime.
  KeepAlive canvasLifetime;
  KeepAlive framebufferLifetime;
  std::int32_t pushCount = 0;
  std::vector<GpuImage> frameImages;
  std::vector<GpuImage> depthImages;
  std::vector<VkFramebuffer> framebuffers;
  VkRenderPass renderPass = VK_NULL_HANDLE;  // the cache's; never destroyed here
  GpuBuffer quadBuffer;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  DescriptorTarget descriptorTarget() {
    return {graphics, upload, &uniformRings[frameIndex]};
  }
  VkCommandBuffer commands() const { return graphics->current; }
};

// The request to make a canvas's targets.
struct CanvasSpec {
  std::int32_t width = 0;
  std::int32_t height = 0;
  RenderPassKey key{1, 0, 0, VK_FORMAT_R32G32B32A32_SFLOAT, 1};
  RenderPassSubkey subkey{3, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
  std::vector<VkClearValue> clearValues;
  float priority = 0.5f;
  // Rendered once and handed on (a map chunk): one frame, whatever the pass is keyed for.
  bool oneOff = false;
};

// Game thread only.
extern Canvas* currentCanvas;
extern std::vector<Canvas*> canvasStack;
extern Canvas* gameCanvas;
extern Canvas windowCanvas;
// windowCanvas while the game size follows the window (or no game canvas exists), else
// gameCanvas.
Canvas* defaultCanvas();

// The largest side makeCanvas accepts (and the device's largest 2D image, when smaller).
constexpr std::int32_t kMaxCanvasSide = 16384;

// The viewport of every canvas target of this size (memory from the bottom row), and the
// window's (the swapchain image from its top row); both give drawing y pointing up.
VkViewport canvasViewport(float width, float height);
VkViewport windowViewport(float width, float height);

// A new canvas record (its stacks empty) or null.
Canvas* newCanvas();
// 0 ok, 1 no render pass, 2 quad buffer failed, 4 an image, view or framebuffer failed
// (or no command buffer for the background's first clear).
// On any failure the record is gone: do not use it afterwards.
int createCanvasTargets(const CanvasSpec& spec, Canvas* canvas);
// The per-frame parts: recorders, rings, the stacks' base entries.
void initCanvasFrames(std::int32_t targetKind, std::uint32_t frameCount, Canvas& canvas);

Canvas* beginCanvas(Canvas* canvas);
void endCanvas(Canvas* canvas);
void pushCanvas(Canvas* canvas);
void popCanvas();
// Ends every canvas left on canvasStack, bottom first, and empties it; currentCanvas
// becomes the default canvas.
void closeCanvasStack();

// The owner lets go of a canvas: freed once no frame renders or samples it.
void releaseCanvas(Canvas* canvas);

// Chunk canvases: rendered once, on a resource loader thread, into a texture. Such a
// canvas is the calling thread's alone (it never joins currentCanvas or canvasStack):
//   Canvas* c = makeChunkCanvas(w, h);   // null: no device, a side of 0 or too large, no memory
//   beginCanvas(c); setTopMaterial(*c, m); ... draws into *c ...
//   endCanvasIntoTexture(c, texture);    // c is gone afterwards
// Such a canvas holds one frame. The texture takes over its frame image (32-bit float
// RGBA) and the quad buffer; the rendering is queued, for the next submission of any thread
// (finishPendingWork submits it and waits for it).
struct TextureImage;
CanvasSpec chunkCanvasSpec(std::int32_t width, std::int32_t height);
// `reason`, when given, says why no canvas was made ("" when one was).
Canvas* makeChunkCanvas(std::uint32_t width, std::uint32_t height, std::string* reason = nullptr);
void endCanvasIntoTexture(Canvas* canvas, TextureImage& texture);

// The image and view a draw of this canvas samples: its last finished frame.
inline GpuImage& canvasFinishedImage(Canvas& canvas) { return canvas.frameImages[canvas.lastFrameIndex]; }

// The window canvas at shutdown (its frame bindings, tickets and rings) and after a
// resize (its viewport and factors).
void setWindowCanvasExtent(std::uint32_t width, std::uint32_t height);
void releaseWindowCanvas();

}  // namespace qv
